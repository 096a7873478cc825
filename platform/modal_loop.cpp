// The loop that modal dialogs run: Qt's events and the program's messages
// both, so that window procedures are re-entered while a dialog is open,
// and a quit request ends the dialog.

#include <QCoreApplication>

#include "platform/window_system.h"

namespace window_system {

bool RunModalLoopImpl(bool (*done)(void*), void* context) {
    for (;;) {
        if (done(context)) {
            return true;
        }
        if (quit_pending) {
            return false;
        }
        MSG message;
        if (TakeNextMessage(&message, nullptr, 0, 0, true, false)) {
            DispatchMessage(&message);
            continue;
        }
        if (QCoreApplication::instance() == nullptr) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void ReactivateOwner(QWidget* owner) {
    // As on the classic system, the owner is active again once its modal
    // dialog is gone, so that its menu answers the keyboard at once.
    if (owner != nullptr && owner->isVisible()) {
        owner->activateWindow();
    }
}

bool RunDialog(QDialog* dialog, bool* accepted, bool (*stop_early)(QDialog*)) {
    QPointer<QDialog> guard(dialog);
    bool finished = false;
    int result = QDialog::Rejected;
    const QMetaObject::Connection connection =
        QObject::connect(dialog, &QDialog::finished, [&finished, &result](int code) {
            finished = true;
            result = code;
        });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    const bool completed = RunModalLoop(
        [&] { return finished || guard.isNull() || (stop_early != nullptr && stop_early(guard)); });
    if (guard) {
        QObject::disconnect(connection);
        // A quit request ends the dialog; stopping early leaves it up.
        if (!completed) {
            dialog->hide();
        }
    }
    if (!guard || !guard->isVisible()) {
        ReactivateOwner(guard ? guard->parentWidget() : nullptr);
    }
    *accepted = finished && result == QDialog::Accepted;
    return completed;
}

}  // namespace window_system
