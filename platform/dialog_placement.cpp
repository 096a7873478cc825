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

QMargins ExpectedFrame(QWidget* dialog, QWidget* owner) {
    QMargins frame = FrameMargins(dialog);
    if (frame.isNull() && owner != nullptr && owner->isVisible()) {
        frame = FrameMargins(owner->window());
    }
    if (frame.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // Not known yet (a window manager tells late, or not at all): a
        // title bar of two lines of text and borders of half a line, more
        // than most window managers draw.
        const int line = dialog->fontMetrics().height();
        frame = QMargins(line / 2, 2 * line, line / 2, line / 2);
    }
    return frame;
}

void PlaceOnOwner(QWidget* dialog, QWidget* owner) {
    const QRect area = AvailableArea(dialog, owner);
    if (area.isEmpty()) {
        return;
    }
    const QMargins frame = ExpectedFrame(dialog, owner);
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

    // Where a window manager has not yet said where it put the owner (a
    // dialog right after the program started), the window manager places
    // the dialog: it knows where the owner is.
    const bool owner_shown = owner != nullptr && owner->isVisible();
    if (owner_shown && FrameMargins(owner->window()).isNull() &&
        QGuiApplication::platformName() != QLatin1String("offscreen")) {
        return;
    }
    QRect outer(QPoint(0, 0), dialog->size().grownBy(frame));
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
