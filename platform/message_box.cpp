// Message boxes: Qt's QMessageBox, run in the program's modal loop.

#include <QMessageBox>
#include <QPushButton>

#include "platform/window_system.h"

using namespace window_system;

namespace {

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

// The buttons of each type, the first being the default, and the answer
// that Escape, the close box or a quit request gives.
struct BoxType {
    std::vector<ButtonAnswer> buttons;
    int cancel_answer;
};

BoxType TypeOf(UINT type) {
    switch (type & 0x0F) {
        case MB_OKCANCEL:
            return {{{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {{{QMessageBox::Abort, IDABORT},
                     {QMessageBox::Retry, IDRETRY},
                     {QMessageBox::Ignore, IDIGNORE}},
                    IDABORT};
        case MB_YESNOCANCEL:
            return {{{QMessageBox::Yes, IDYES},
                     {QMessageBox::No, IDNO},
                     {QMessageBox::Cancel, IDCANCEL}},
                    IDCANCEL};
        case MB_YESNO:
            return {{{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}, IDNO};
        case MB_RETRYCANCEL:
            return {{{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}, IDCANCEL};
        default:
            return {{{QMessageBox::Ok, IDOK}}, IDOK};
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

namespace window_system {

int AskUser(QWidget* parent, const QString& text, const QString& caption, UINT type) {
    const BoxType box_type = TypeOf(type);
    if (quit_pending) {
        return box_type.cancel_answer;
    }
    QPointer<QMessageBox> box = new QMessageBox(parent);
    box->setWindowTitle(caption);
    box->setText(text);
    box->setIcon(IconOf(type));
    std::vector<std::pair<QAbstractButton*, int>> answers;
    for (const ButtonAnswer& entry : box_type.buttons) {
        QPushButton* button = box->addButton(entry.button);
        answers.emplace_back(button, entry.answer);
        if (entry.answer == box_type.cancel_answer) {
            box->setEscapeButton(button);
        }
    }
    box->setDefaultButton(static_cast<QPushButton*>(answers.front().first));
    bool accepted = false;
    RunDialog(box, &accepted);
    int answer = box_type.cancel_answer;
    if (box) {
        QAbstractButton* clicked = box->clickedButton();
        for (const auto& [button, button_answer] : answers) {
            if (button == clicked) {
                answer = button_answer;
            }
        }
        delete box.data();
    }
    return answer;
}

}  // namespace window_system

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return AskUser(OwnerWidget(owner), TextFromBytes(text), TextFromBytes(caption), type);
}
