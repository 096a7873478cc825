// Message boxes: Qt's QMessageBox, run in the program's modal loop, wide
// enough for its whole caption in a window manager's title bar.

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QtMath>
#include <algorithm>

#include "platform/window_system.h"

using namespace window_system;

namespace {

struct ButtonAnswer {
    QMessageBox::StandardButton button;
    int answer;
};

// The buttons of each type, in order, and the answer that Escape, the
// close box or a quit request gives.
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

// Neither Qt nor the X protocol tells the font a window manager draws
// titles in, nor how much of the title bar its icon and buttons take; the
// frame extents it publishes are only the borders. So the title is measured
// in the bold form of the application's title font, which is at least as
// wide as what light window managers draw (openbox: 8 pt bold), and the
// title bar's own room is an allowance: openbox's default theme takes about
// 80 pixels for the icon, the iconify, maximise and close buttons and their
// padding (measured on its screenshots), so 110 leaves a margin for themes
// with larger buttons.
constexpr int kTitleBarRoom = 110;

// The window manager scales with the desktop, as the fonts do, but not with
// Qt's own scale factor (QT_SCALE_FACTOR): under it the title bar's font and
// buttons are smaller, in the program's pixels, by that factor.
qreal QtOwnScale() {
    bool valid = false;
    const qreal factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&valid);
    return valid && factor > 0 ? factor : 1.0;
}

// `caption` shortened to `width` pixels of `metrics`: unchanged where it
// fits; otherwise it loses characters of what comes before its last '/'
// (the folders of a path), from their middle, and keeps its last component
// whole. Only a last component wider than `width` alone is cut in the
// middle of the whole caption, so that both ends still show. A cut shows as
// an ellipsis.
QString ShortenedCaption(const QFontMetrics& metrics, const QString& caption, int width) {
    if (metrics.horizontalAdvance(caption) <= width) {
        return caption;
    }
    const qsizetype slash = caption.lastIndexOf(QLatin1Char('/'));
    const QString folders = caption.left(slash + 1);
    const QString last = caption.mid(slash + 1);
    const QString ellipsis(QChar(0x2026));
    const int folders_room = width - metrics.horizontalAdvance(last);
    if (!folders.isEmpty() &&
        folders_room >= metrics.horizontalAdvance(ellipsis + folders.right(1))) {
        return metrics.elidedText(folders, Qt::ElideMiddle, folders_room) + last;
    }
    return metrics.elidedText(caption, Qt::ElideMiddle, width);
}

// The caption is often the only place that says which file a message is
// about, so the box grows until its whole caption fits in the title bar,
// up to the width of the screen; a caption wider than that is shortened,
// visibly, keeping the name at its end.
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
        const QFontMetrics metrics(TitleBarFont());
        const qreal scale = QtOwnScale();
        const QRect area = AvailableArea(this, parentWidget());
        const QMargins frame = ExpectedFrame(this, parentWidget());
        const int widest = area.width() - frame.left() - frame.right();
        // The title bar's room for the caption, in pixels of the title font.
        const int title_room = qFloor(widest * scale) - kTitleBarRoom;
        const QString shown = ShortenedCaption(metrics, caption_, title_room);
        const int wanted =
            std::min(widest, qCeil((metrics.horizontalAdvance(shown) + kTitleBarRoom) / scale));
        if (windowTitle() != shown) {
            setWindowTitle(shown);
        }
        // Qt widens the box for its title by its own measure, as far as the
        // screen: a box wider than the area is brought back to it.
        const int fitted = std::min(std::max(width(), wanted), widest);
        if (width() != fitted) {
            setFixedSize(fitted, height());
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

QFont TitleBarFont() {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return font;
}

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
    const std::size_t default_index = (type & MB_DEFBUTTON3) != 0   ? 2
                                      : (type & MB_DEFBUTTON2) != 0 ? 1
                                                                    : 0;
    box->setDefaultButton(
        static_cast<QPushButton*>(answers[std::min(default_index, answers.size() - 1)].first));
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
