// Dialog boxes built from a template in dialog units, driven by a dialog
// procedure inside the program's modal loop.

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// The dialog widget: Escape and the close box post WM_COMMAND IDCANCEL, a
// button posts its id; only EndDialog closes it.
class DialogWidget : public QDialog {
  public:
    DialogWidget(HWND handle, QWidget* parent) : QDialog(parent), handle_(handle) {}
    void reject() override { PostMessage(handle_, WM_COMMAND, IDCANCEL, 0); }

  protected:
    void closeEvent(QCloseEvent* event) override {
        // Refusing the event keeps the widget on the screen, so the dialog procedure can answer
        // the posted IDCANCEL by staying open.
        event->ignore();
        reject();
    }

  private:
    HWND handle_;
};

// Multiplying before dividing keeps the fraction until the end: with char_width 7, 10 units give
// 70 / 4 = 17 pixels, where dividing first would give 14.
struct DialogUnits {
    int char_width;
    int char_height;
    int X(int units) const { return units * char_width / 4; }
    int Y(int units) const { return units * char_height / 8; }
};

// The classic base units: the average width of the 52 letters (rounded)
// and the font's height. Four horizontal and eight vertical dialog units
// make one of them.
DialogUnits UnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the average width, and adding one before halving rounds it: 390
    // pixels give 15, then 16 / 2 = 8 for an average of 7.5.
    return DialogUnits{(letters / 26 + 1) / 2, metrics.height()};
}

Qt::Alignment AlignmentOf(DWORD style) {
    // The low four bits hold one alignment value, not separate flags, so they are compared as a
    // whole.
    switch (style & 0x0F) {
        case SS_CENTER:
            return Qt::AlignHCenter | Qt::AlignTop;
        case SS_RIGHT:
            return Qt::AlignRight | Qt::AlignTop;
        default:
            return Qt::AlignLeft | Qt::AlignTop;
    }
}

// The control becomes a child of the dialog, which deletes it. `first_tab` must start out null and
// keeps the first WM_TABSTOP control in template order.
void AddControl(DialogWidget* dialog, HWND handle, HINSTANCE instance,
                const DialogItemResource& item, const DialogUnits& units, QWidget** first_tab) {
    const QRect area(units.X(item.x), units.Y(item.y), units.X(item.cx), units.Y(item.cy));
    QWidget* control = nullptr;
    if (item.kind == DialogControlKind::Button) {
        auto* button = new QPushButton(TextFromBytes(item.text), dialog);
        const bool is_default = (item.style & 0x0F) == BS_DEFPUSHBUTTON;
        button->setDefault(is_default);
        // Qt makes push buttons in a dialog auto-default, so without this a focused plain button
        // would take Return from the template's default one.
        button->setAutoDefault(is_default);
        const int id = item.id;
        QObject::connect(button, &QPushButton::clicked, [handle, id] {
            PostMessage(handle, WM_COMMAND, static_cast<WPARAM>(id), 0);
        });
        button->setGeometry(area);
        control = button;
    } else if ((item.style & 0x0F) == SS_ICON) {
        auto* label = new QLabel(dialog);
        const QIcon icon = IconOfHandle(LoadIcon(instance, item.text));
        const QPixmap pixmap = icon.pixmap(QSize(32, 32));
        label->setPixmap(pixmap);
        // An icon control takes the size of its icon.
        label->setGeometry(QRect(area.topLeft(), pixmap.isNull() ? area.size() : pixmap.size()));
        control = label;
    } else {
        auto* label = new QLabel(TextFromBytes(item.text), dialog);
        label->setAlignment(AlignmentOf(item.style));
        label->setGeometry(area);
        control = label;
    }
    control->setObjectName(QString::number(item.id));
    // A child hidden explicitly stays hidden when the dialog is shown later.
    control->setVisible((item.style & WS_VISIBLE) != 0);
    if ((item.style & WS_TABSTOP) != 0) {
        control->setFocusPolicy(Qt::StrongFocus);
        if (*first_tab == nullptr) {
            *first_tab = control;
        }
    } else if (item.kind != DialogControlKind::Button) {
        control->setFocusPolicy(Qt::NoFocus);
    }
}

}  // namespace

// Returns -1 when the dialog cannot be created, IDCANCEL when a quit request or the loss of its
// window ends it, and otherwise the value given to EndDialog.
int DialogBox(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC procedure) {
    const DialogResource* resource = FindDialogResource(instance, template_name);
    if (resource == nullptr || procedure == nullptr ||
        (owner != nullptr && FindWindow(owner) == nullptr)) {
        return -1;
    }
    if (quit_pending) {
        return IDCANCEL;
    }
    auto record = std::make_unique<Window>();
    record->is_dialog = true;
    record->dialog_procedure = procedure;
    record->instance = instance;
    record->style = resource->style;
    record->owner = owner;
    // Taken before the move, which leaves `record` empty.
    Window* window = record.get();
    HWND handle = AddWindow(std::move(record));
    if (handle == nullptr) {
        return -1;
    }

    QWidget* owner_widget = OwnerWidget(owner);
    auto* dialog = new DialogWidget(handle, owner_widget);
    window->top = dialog;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so a plain non-zero test would give a
    // merely bordered dialog a title bar.
    if ((resource->style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if (resource->style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    dialog->setWindowFlags(flags);
    dialog->setWindowTitle(TextFromBytes(resource->caption));
    const DialogUnits units = UnitsOf(dialog->font());
    // The template's size is that of the client area.
    dialog->setFixedSize(units.X(resource->cx), units.Y(resource->cy));
    // The template's position counts from the owner's client area, or from the screen's origin
    // when there is no such area.
    QPoint origin(units.X(resource->x), units.Y(resource->y));
    if (Window* owner_window = FindWindow(owner); owner_window != nullptr && owner_window->client) {
        origin = owner_window->client->mapToGlobal(origin);
    }
    dialog->move(origin);
    QWidget* first_tab = nullptr;
    for (std::size_t i = 0; i < resource->item_count; ++i) {
        AddControl(dialog, handle, instance, resource->items[i], units, &first_tab);
    }

    // Sent once all controls exist but before the dialog shows, so the procedure can fill them in
    // unseen.
    SendMessage(handle, WM_INITDIALOG, 0, 0);
    // The procedure may have destroyed the window or called EndDialog. In the latter case the
    // dialog is never shown, and `completed` stays true so that its result still counts.
    window = FindWindow(handle);
    bool completed = true;
    if (window != nullptr && !window->dialog_ended) {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        if (first_tab != nullptr) {
            first_tab->setFocus();
        }
        // The condition looks the handle up each time, because a message handled in the loop may
        // destroy the window and leave a kept pointer dangling.
        completed = RunModalLoop([handle] {
            const Window* current = FindWindow(handle);
            return current == nullptr || current->dialog_ended;
        });
    }
    window = FindWindow(handle);
    int result = IDCANCEL;  // ended by a quit request or with its owner
    if (completed && window != nullptr) {
        result = window->dialog_result;
    }
    // The result has to be read before this, since it lives in the window's record.
    DestroyWindow(handle);
    ReactivateOwner(OwnerWidget(owner));
    return result;
}

// Only records the result and hides the widget. The window stays valid for the rest of the
// procedure's handler, until DialogBox sees the flag and destroys it.
BOOL EndDialog(HWND handle, int result) {
    Window* window = FindWindow(handle);
    if (window == nullptr || !window->is_dialog) {
        return FALSE;
    }
    window->dialog_ended = true;
    window->dialog_result = result;
    if (window->top) {
        window->top->hide();
    }
    return TRUE;
}

// Procedures need no instance thunk here, so the pointer comes back unchanged and FreeProcInstance
// has nothing to release.
FARPROC MakeProcInstance(FARPROC procedure, HINSTANCE) {
    return procedure;
}

void FreeProcInstance(FARPROC) {}
