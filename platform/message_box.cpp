// Message boxes: Qt's QMessageBox, run in the program's modal loop, wide
// enough for its whole caption.

#include <QApplication>
#include <QEvent>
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

// Room in the title bar besides the caption (the window's icon, its
// buttons and the margins between them), in lines of the title's font.
constexpr int kTitleBarExtraLines = 6;

// The caption is often the only place that says which file a message is
// about, so the box grows until its whole caption fits in the title bar,
// up to the width of the screen; a caption wider than that is cut in the
// middle, where a path has its least telling part, and the cut shows.
class CaptionedBox : public QMessageBox {
  public:
    CaptionedBox(QWidget* owner, const QString& caption) : QMessageBox(owner), caption_(caption) {
        setWindowTitle(caption);
    }

  protected:
    // Qt sizes the box for its text whenever it is shown, laid out again or
    // restyled; the caption's width is then added.
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        FitCaption();
    }
    bool event(QEvent* event) override {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest) {
            FitCaption();
        }
        return handled;
    }
    void changeEvent(QEvent* event) override {
        QMessageBox::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            FitCaption();
        }
    }

  private:
    void FitCaption() {
        if (!isVisible()) {
            return;
        }
        // Window managers draw titles in a font of their own, mostly bold:
        // measured in the bold form of the application's title font.
        QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
        title_font.setBold(true);
        const QFontMetrics metrics(title_font);
        const int extra = kTitleBarExtraLines * metrics.height();
        const QRect area = AvailableArea(this, parentWidget());
        const QMargins frame = ExpectedFrame(this, parentWidget());
        const int widest = area.width() - frame.left() - frame.right();
        int wanted = metrics.horizontalAdvance(caption_) + extra;
        QString shown = caption_;
        if (wanted > widest) {
            shown = metrics.elidedText(caption_, Qt::ElideMiddle, widest - extra);
            wanted = widest;
        }
        if (windowTitle() != shown) {
            setWindowTitle(shown);
        }
        if (width() < wanted) {
            setFixedSize(wanted, height());
            PlaceOnOwner(this, parentWidget());
        } else if (!placed_) {
            PlaceOnOwner(this, parentWidget());
        }
        placed_ = true;
    }

    QString caption_;
    bool placed_ = false;
};

}  // namespace

namespace window_system {

int AskUser(QWidget* parent, const QString& text, const QString& caption, UINT type) {
    const BoxType box_type = TypeOf(type);
    if (quit_pending) {
        return box_type.cancel_answer;
    }
    QPointer<QMessageBox> box = new CaptionedBox(parent, caption);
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
