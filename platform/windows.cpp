// Window classes and top-level windows: a frame widget with the menu bar
// and a client widget that shows what the window procedure painted.

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// Creates, shows, resizes and destroys top-level windows, each a record in the handle table with a
// frame widget and a client widget. CreateWindow needs a class registered beforehand, builds the
// widgets from it and sends WM_CREATE. From then on closing, dropping files and choosing menu
// items become posted messages, the window procedure paints into the record's image, and the
// client widget merely copies that image to the screen. A procedure may destroy its window, so
// code that goes on after SendMessage works from the handle and not from an old pointer.
struct WindowClass {
    // Own copies of the class and menu names, so the caller's strings need not outlive
    // RegisterClass; the name pointers inside record are not read later.
    std::string name;
    WNDCLASS record;
    std::string menu_name;
};

std::vector<WindowClass> classes;

bool SameName(const std::string& a, const char* b) {
    return b != nullptr && a.size() == std::char_traits<char>::length(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The result points into the classes vector and lasts only until the next RegisterClass or
// ForgetWindowClasses.
const WindowClass* FindClass(const char* name) {
    for (const WindowClass& window_class : classes) {
        if (SameName(window_class.name, name)) {
            return &window_class;
        }
    }
    return nullptr;
}

void BuildMenuBar(QMenuBar* bar, HWND handle, const MenuResource& menu) {
    for (std::size_t p = 0; p < menu.popup_count; ++p) {
        const PopupResource& popup = menu.popups[p];
        QMenu* qmenu = bar->addMenu(TextFromBytes(popup.text));
        for (std::size_t i = 0; i < popup.item_count; ++i) {
            const MenuItemResource& item = popup.items[i];
            QAction* action = qmenu->addAction(TextFromBytes(item.text));
            // The id is kept twice: as data, by which SimulateMenuCommand finds the action, and in
            // the handler, which posts it. The handler captures the handle and not a Window
            // pointer, as DestroyWindow takes the record out of the table before the widgets go.
            action->setData(item.command_id);
            const UINT id = item.command_id;
            QObject::connect(action, &QAction::triggered,
                             [handle, id] { PostMessage(handle, WM_COMMAND, id, 0); });
        }
    }
}

Qt::WindowFlags FlagsForStyle(DWORD style) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    // In Win32 WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together; a plain non-zero test
    // would take a window with just a border for a captioned one.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if (style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if (style & WS_MINIMIZEBOX) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    // A window without a sizing border has a fixed size, so a maximise box alone is not honoured.
    if ((style & WS_MAXIMIZEBOX) && (style & WS_THICKFRAME)) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    return flags;
}

}  // namespace

namespace window_system {

// Puts the menu bar above the client widget: a frame of 300 by 200 with a menu 20 high leaves a
// client of 300 by 180 starting at y = 20. A frame lower than its menu leaves a client height of
// 0.
void FrameWidget::LayOut() {
    Window* window = FindWindow(handle_);
    if (window == nullptr) {
        return;
    }
    if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        bar->setGeometry(0, 0, width(), window->menu_height);
    }
    const QSize client_size(width(), std::max(0, height() - window->menu_height));
    if (window->client) {
        window->client->setGeometry(0, window->menu_height, client_size.width(),
                                    client_size.height());
    }
    // The image follows the client size, but is left alone while the window holds a painter. The
    // old picture stays at the top left, any new area starts white, and the whole client is marked
    // invalid so that the procedure paints it again at the new size.
    if (window->image.size() != client_size && !window->painter) {
        QImage image(client_size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter copy(&image);
        copy.drawImage(0, 0, window->image);
        copy.end();
        window->image = image;
        MarkInvalid(*window, QRect(QPoint(0, 0), client_size), true);
    }
}

void FrameWidget::closeEvent(QCloseEvent* event) {
    // The window procedure decides (WM_CLOSE destroys the window by default).
    event->ignore();
    PostMessage(handle_, WM_CLOSE, 0, 0);
}

// URLs that are not local files are left out; callers take an empty result as nothing to accept.
std::vector<std::string> LocalFilesOf(const QMimeData* data) {
    std::vector<std::string> paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(BytesFromText(url.toLocalFile()));
        }
    }
    return paths;
}

void FrameWidget::dragEnterEvent(QDragEnterEvent* event) {
    Window* window = FindWindow(handle_);
    if (window != nullptr && window->accepts_files && !LocalFilesOf(event->mimeData()).empty()) {
        event->acceptProposedAction();
    }
}

void FrameWidget::dragMoveEvent(QDragMoveEvent* event) {
    Window* window = FindWindow(handle_);
    if (window != nullptr && window->accepts_files) {
        event->acceptProposedAction();
    }
}

void FrameWidget::dropEvent(QDropEvent* event) {
    Window* window = FindWindow(handle_);
    if (window == nullptr || !window->accepts_files) {
        return;
    }
    std::vector<std::string> paths = LocalFilesOf(event->mimeData());
    if (paths.empty()) {
        return;
    }
    // The event is accepted only once a drop handle exists, so a failure leaves the drop refused.
    // The handle travels to the procedure in wParam.
    HDROP drop = CreateDrop(std::move(paths));
    if (drop == nullptr) {
        return;
    }
    event->acceptProposedAction();
    PostMessage(handle_, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
}

void FrameWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void ClientWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    Window* window = FindWindow(handle_);
    if (window == nullptr) {
        painter.fillRect(event->rect(), Qt::white);
        return;
    }
    painter.drawImage(event->rect(), window->image, event->rect());
}

QWidget* OwnerWidget(HWND owner) {
    Window* window = FindWindow(owner);
    return window != nullptr ? window->top.data() : nullptr;
}

}  // namespace window_system

// A name already registered is refused without regard to case, so a lookup by name is unambiguous.
// A null menu name is stored as empty, which CreateWindow reads as no menu.
BOOL RegisterClass(const WNDCLASS* window_class) {
    if (window_class == nullptr || window_class->lpszClassName == nullptr ||
        *window_class->lpszClassName == '\0' || window_class->lpfnWndProc == nullptr ||
        FindClass(window_class->lpszClassName) != nullptr) {
        return FALSE;
    }
    WindowClass entry{window_class->lpszClassName, *window_class,
                      window_class->lpszMenuName ? window_class->lpszMenuName : ""};
    classes.push_back(std::move(entry));
    return TRUE;
}

namespace window_system {
void ForgetWindowClasses() {
    classes.clear();
}
}  // namespace window_system

HWND CreateWindow(LPCSTR class_name, LPCSTR caption, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU menu, HINSTANCE instance, void* create_data) {
    (void)instance;
    (void)create_data;
    const WindowClass* window_class = FindClass(class_name);
    if (window_class == nullptr || (style & WS_CHILD) != 0) {
        return nullptr;  // child windows are not needed by this program
    }
    if (parent != nullptr && FindWindow(parent) == nullptr) {
        return nullptr;
    }
    if (menu == nullptr && !window_class->menu_name.empty()) {
        menu = LoadMenu(window_class->record.hInstance, window_class->menu_name.c_str());
    }
    const MenuResource* menu_resource = MenuOfHandle(menu);

    auto record = std::make_unique<Window>();
    record->procedure = window_class->record.lpfnWndProc;
    record->instance = window_class->record.hInstance;
    record->background = window_class->record.hbrBackground;
    record->style = style;
    record->owner = parent;
    record->menu_height = menu_resource != nullptr ? kMenuBarHeight : 0;
    Window* window = record.get();
    // The record enters the table before the widgets are made, because they are given its handle.
    // The raw pointer stays good, as the table now owns the same object.
    HWND handle = AddWindow(std::move(record));
    if (handle == nullptr) {
        return nullptr;
    }

    const bool has_caption = (style & WS_CAPTION) == WS_CAPTION;
    const int caption_height = has_caption ? kCaptionHeight : 0;
    if (width == CW_USEDEFAULT || width <= 0) {
        width = 320;
    }
    if (height == CW_USEDEFAULT || height <= 0) {
        height = 200;
    }
    window->outer = QSize(width, height);
    // The width and height are outer sizes; borders, caption and menu come off them, and each side
    // is kept to at least 1 so that there is an image to paint on.
    const QSize client_size(
        std::max(1, width - 2 * kBorderWidth),
        std::max(1, height - caption_height - window->menu_height - 2 * kBorderWidth));

    auto* frame = new FrameWidget(handle);
    window->top = frame;
    frame->setWindowFlags(FlagsForStyle(style));
    frame->setWindowTitle(TextFromBytes(caption));
    if (window_class->record.hIcon != nullptr) {
        frame->setWindowIcon(IconOfHandle(window_class->record.hIcon));
    }
    if (menu_resource != nullptr) {
        auto* bar = new QMenuBar(frame);
        bar->setNativeMenuBar(false);
        BuildMenuBar(bar, handle, *menu_resource);
    }
    window->client = new ClientWidget(handle, frame);
    window->image = QImage(client_size, QImage::Format_RGB32);
    window->image.fill(Qt::white);
    const QSize frame_size(client_size.width(), client_size.height() + window->menu_height);
    if (style & WS_THICKFRAME) {
        frame->resize(frame_size);
    } else {
        // Without a sizing border the size is fixed: min = max.
        frame->setFixedSize(frame_size);
    }
    // Qt holds back the resize event of a hidden widget until it is shown, so the children are
    // placed by a direct call.
    frame->LayOut();
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT) {
        frame->move(x, y);
    }
    // A new window is painted in full when it first shows.
    MarkInvalid(*window, QRect(QPoint(0, 0), client_size), true);

    // Sent when the widgets and image exist, so the procedure may already use the window. A result
    // of -1 cancels the creation, and the procedure then gets WM_DESTROY too.
    if (SendMessage(handle, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

// Returns whether the window was visible before the call, not whether the call worked.
BOOL ShowWindow(HWND handle, int show_command) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top) {
        return FALSE;
    }
    QWidget* top = window->top;
    const BOOL was_visible = top->isVisible() ? TRUE : FALSE;
    switch (show_command) {
        case SW_HIDE:
            top->hide();
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            top->showMinimized();
            break;
        case SW_SHOWMAXIMIZED:
            if (top->windowFlags() & Qt::WindowMaximizeButtonHint) {
                top->showMaximized();
            } else {
                top->show();
            }
            break;
        case SW_RESTORE:
            top->showNormal();
            break;
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA:
            top->show();
            break;
        default:
            top->show();
            top->raise();
            top->activateWindow();
            break;
    }
    return was_visible;
}

BOOL UpdateWindow(HWND handle) {
    Window* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    if (window->needs_paint) {
        // WM_PAINT goes straight to the procedure, not through the queue, so the image is up to
        // date before repaint copies it to the screen.
        SendMessage(handle, WM_PAINT, 0, 0);
    }
    window = FindWindow(handle);  // the procedure may have destroyed it
    if (window == nullptr) {
        return FALSE;
    }
    if (window->client && window->client->isVisible()) {
        window->client->repaint();
    }
    return TRUE;
}

BOOL SetWindowText(HWND handle, LPCSTR text) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top) {
        return FALSE;
    }
    window->top->setWindowTitle(TextFromBytes(text));
    return TRUE;
}

int GetWindowText(HWND handle, LPSTR buffer, int capacity) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    const std::string text = BytesFromText(window->top->windowTitle());
    // One byte is kept for the terminator: with a capacity of 4 the title "Notes" comes back as
    // "Not", and 3 is returned.
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    text.copy(buffer, count);
    buffer[count] = '\0';
    return static_cast<int>(count);
}

BOOL DestroyWindow(HWND handle) {
    Window* window = FindWindow(handle);
    if (window == nullptr || window->destroying) {
        return FALSE;
    }
    // Set before any message is sent, so a WM_DESTROY handler that calls DestroyWindow again gets
    // FALSE instead of recursing.
    window->destroying = true;
    // Owned windows (dialogs) go first, as their owner is still there.
    for (HWND other : AllWindows()) {
        // The list is a snapshot, and destroying one owned window may take others with it, so each
        // handle is looked up again.
        Window* owned = FindWindow(other);
        if (owned != nullptr && owned->owner == handle) {
            DestroyWindow(other);
        }
    }
    SendMessage(handle, WM_DESTROY, 0, 0);
    // Comes after WM_DESTROY, so that messages its handler posted for this window go as well.
    DiscardMessagesFor(handle);
    // The record leaves the table before the widgets are deleted, so Qt events raised meanwhile
    // find no window.
    std::unique_ptr<Window> record = RemoveWindow(handle);
    if (record == nullptr) {
        return FALSE;
    }
    if (record->needs_paint) {
        --windows_needing_paint;
    }
    record->painter.reset();
    if (record->top) {
        record->top->hide();
        delete record->top.data();
    }
    return TRUE;
}

BOOL IsWindow(HWND handle) {
    return FindWindow(handle) != nullptr ? TRUE : FALSE;
}

LRESULT DefWindowProc(HWND handle, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(handle);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // An empty BeginPaint and EndPaint pair answers the paint request without drawing; if
            // painting cannot begin, the window is marked valid directly.
            if (BeginPaint(handle, &paint) != nullptr) {
                EndPaint(handle, &paint);
            } else if (Window* window = FindWindow(handle)) {
                MarkValid(*window);
            }
            return 0;
        }
        default:
            return 0;
    }
}

LRESULT SendMessage(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = FindWindow(handle);
    if (window == nullptr) {
        return 0;
    }
    // A dialog procedure reports whether it handled the message, and that becomes the result. A
    // WM_PAINT it leaves unhandled is settled here, since DefWindowProc is not called for it.
    if (window->is_dialog) {
        DLGPROC procedure = window->dialog_procedure;
        const BOOL handled =
            procedure != nullptr ? procedure(handle, message, wParam, lParam) : FALSE;
        if (!handled && message == WM_PAINT) {
            if (Window* still = FindWindow(handle)) {
                MarkValid(*still);
            }
        }
        return handled;
    }
    return window->procedure(handle, message, wParam, lParam);
}

BOOL GetClientRect(HWND handle, RECT* rect) {
    Window* window = FindWindow(handle);
    if (window == nullptr || rect == nullptr) {
        return FALSE;
    }
    QSize size;
    if (window->is_dialog) {
        size = window->top ? window->top->size() : QSize();
    } else {
        // The image and not the widget defines the client area, as it is what the procedure
        // paints.
        size = window->image.size();
    }
    *rect = RECT{0, 0, size.width(), size.height()};
    return TRUE;
}
