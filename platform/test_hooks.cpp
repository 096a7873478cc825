// Test hooks: see and drive the window system as a user would.

#include "platform/test_hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// Lets a test process start Qt without a desktop and act on windows as a user would.
// EnsureTestApplication has to succeed before windows are made; after that, each hook that takes a
// handle looks it up afresh and reports failure for a window that is gone. The simulated actions
// go through the real Qt widgets, which answer by posting messages, so a window procedure sees the
// result only once the queue is dispatched.
std::string runtime_dir;  // in $TMPDIR, else /tmp
pid_t runtime_dir_owner = 0;

// The runtime directory goes with the process that made it (a forked child
// that exits leaves it to its parent).
void RemoveRuntimeDir() {
    if (getpid() != runtime_dir_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir, ignored);
}

}  // namespace

bool EnsureTestApplication(QString* why_not) {
    if (QApplication::instance() != nullptr) {
        return true;
    }
    // Both environment variables must be set before the QApplication is constructed, as Qt reads
    // them while starting.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt wants a runtime directory of mode 0700 of its own; it is removed
    // when the process exits.
    const char* tmp = std::getenv("TMPDIR");
    runtime_dir =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korvex-runtime-XXXXXX";
    // mkdtemp replaces the six X characters in place, so runtime_dir then holds the real path used
    // below and at exit.
    if (mkdtemp(runtime_dir.data()) == nullptr || chmod(runtime_dir.c_str(), 0700) != 0) {
        if (why_not != nullptr) {
            *why_not = QStringLiteral("cannot create a private runtime directory in ") +
                       QString::fromStdString(runtime_dir);
        }
        return false;
    }
    runtime_dir_owner = getpid();
    std::atexit(RemoveRuntimeDir);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char program[] = "korvex-test";
    static char* argv[] = {program, nullptr};
    auto* application = new QApplication(argc, argv);  // lives as long as the process
    application->setQuitOnLastWindowClosed(false);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    QApplication::setFont(font);
    // Qt silently substitutes another font for a missing one; QFontInfo tells which family is
    // really used.
    if (!QFontInfo(font).family().contains(QStringLiteral("DejaVu"))) {
        if (why_not != nullptr) {
            *why_not = QStringLiteral("the DejaVu Sans font is not installed (fonts-dejavu-core)");
        }
        return false;
    }
    return true;
}

QWidget* WidgetOfWindow(HWND handle) {
    Window* window = FindWindow(handle);
    return window != nullptr ? window->top.data() : nullptr;
}

QWidget* ClientWidgetOfWindow(HWND handle) {
    Window* window = FindWindow(handle);
    return window != nullptr ? static_cast<QWidget*>(window->client.data()) : nullptr;
}

// The copy is detached, so later painting does not alter what the test holds.
QImage PaintedImage(HWND handle) {
    Window* window = FindWindow(handle);
    return window != nullptr ? window->image.copy() : QImage();
}

bool SimulateFileDrop(HWND handle, const QStringList& paths) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top || !window->accepts_files) {
        return false;
    }
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) {
        urls << QUrl::fromLocalFile(path);
    }
    data.setUrls(urls);
    QWidget* target = window->top;
    const QPointF where(target->width() / 2.0, target->height() / 2.0);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The drop is sent only if the frame took the drag; it refuses an empty list of paths, for
    // instance.
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool SimulateMenuCommand(HWND handle, UINT command_id) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top) {
        return false;
    }
    auto* bar = window->top->findChild<QMenuBar*>();
    if (bar == nullptr) {
        return false;
    }
    for (QAction* action : bar->findChildren<QAction*>()) {
        // findChildren also returns the popups' own actions, which carry no data; without the
        // validity test they would read as id 0. A disabled item is passed over, as a click on it
        // would do nothing.
        if (action->data().isValid() && action->data().toUInt() == command_id &&
            action->isEnabled()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

bool SimulateClose(HWND handle) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top) {
        return false;
    }
    window->top->close();  // ignored by the widget, which posts WM_CLOSE
    return true;
}

QWidget* ActiveModalWidget() {
    return QApplication::activeModalWidget();
}

bool GetWindowMetrics(HWND handle, WindowMetrics* metrics) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->top || metrics == nullptr) {
        return false;
    }
    QWidget* top = window->top;
    RECT client{};
    GetClientRect(handle, &client);
    const bool has_caption = (window->style & WS_CAPTION) == WS_CAPTION;
    // CreateWindow takes the same caption and borders off the requested size to get the client
    // area, so adding them back below gives that size again, unless a side had to be raised to 1.
    metrics->caption_height = has_caption ? kCaptionHeight : 0;
    metrics->menu_height = window->menu_height;
    metrics->border = kBorderWidth;
    metrics->client =
        QRect(client.left, client.top, client.right - client.left, client.bottom - client.top);
    // The outer size as the frame around the widget makes it.
    metrics->outer = QSize(top->width() + 2 * kBorderWidth,
                           top->height() + metrics->caption_height + 2 * kBorderWidth);
    // CreateWindow fixes a window without a sizing border by making both limits equal.
    metrics->resizable = top->minimumSize() != top->maximumSize();
    metrics->maximisable =
        metrics->resizable && (top->windowFlags() & Qt::WindowMaximizeButtonHint) != 0;
    metrics->minimisable = (top->windowFlags() & Qt::WindowMinimizeButtonHint) != 0;
    return true;
}

int PendingMessageCount() {
    return static_cast<int>(queue.size());
}

bool QuitRequestPending() {
    return quit_pending;
}
