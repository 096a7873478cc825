// Where a modal dialog goes: on its owner's screen, never larger than what
// that screen has room for, and centred on its owner.

#include <QGuiApplication>
#include <QScreen>

#include "platform/window_system.h"

namespace window_system {

QRect AvailableArea(QWidget* dialog, QWidget* owner) {
    QScreen* screen = owner != nullptr ? owner->screen() : dialog->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(QWidget* dialog) {
    const QRect frame = dialog->frameGeometry();
    const QRect inner = dialog->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                    frame.right() - inner.right(), frame.bottom() - inner.bottom());
}

void PlaceOnOwner(QWidget* dialog, QWidget* owner) {
    const QRect area = AvailableArea(dialog, owner);
    if (area.isEmpty()) {
        return;
    }
    // The frame is the window manager's, known only once a window is shown;
    // before that, the owner's frame is the best guess.
    QMargins frame = FrameMargins(dialog);
    if (frame.isNull() && owner != nullptr && owner->isVisible()) {
        frame = FrameMargins(owner);
    }
    const QSize room = area.size().shrunkBy(frame);
    // A dialog whose own minimum does not fit gets squeezed rather than
    // have its buttons off the screen.
    if (dialog->minimumWidth() > room.width() || dialog->minimumHeight() > room.height()) {
        dialog->setMinimumSize(dialog->minimumSize().boundedTo(room));
    }
    if (dialog->maximumWidth() > room.width() || dialog->maximumHeight() > room.height()) {
        dialog->setMaximumSize(dialog->maximumSize().boundedTo(room));
    }
    dialog->resize(dialog->size().boundedTo(room));

    QRect outer(QPoint(0, 0), dialog->size().grownBy(frame));
    const bool owner_shown = owner != nullptr && owner->isVisible();
    outer.moveCenter(owner_shown ? owner->frameGeometry().center() : area.center());
    // Where the owner is near an edge, the dialog stays inside the area.
    if (outer.right() > area.right()) {
        outer.moveRight(area.right());
    }
    if (outer.bottom() > area.bottom()) {
        outer.moveBottom(area.bottom());
    }
    if (outer.left() < area.left()) {
        outer.moveLeft(area.left());
    }
    if (outer.top() < area.top()) {
        outer.moveTop(area.top());
    }
    // A window's position is that of its frame.
    dialog->move(outer.topLeft());
}

}  // namespace window_system
