// Dialogs on a screen of a set size: message boxes as wide as their caption
// and their title bar's icon and buttons, up to the width of the screen,
// and Open and Save As dialogs that fit the screen and sit centred on their
// owner. Built once for each screen of
// tests/platform/CMakeLists.txt (a small one at twice the scale, and a wide
// one), on Qt's offscreen platform configured with that screen.

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui_script.h"

#if !defined(KORVEX_SCREEN_WIDTH) || !defined(KORVEX_SCREEN_HEIGHT) || !defined(KORVEX_SCALE_FACTOR)
#error "KORVEX_SCREEN_WIDTH, KORVEX_SCREEN_HEIGHT and KORVEX_SCALE_FACTOR are set by the build"
#endif

namespace {

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class ScreenFitTest : public PlatformTest {
  protected:
    void SetUp() override {
        // The screen is the platform's, fixed when the application starts.
        if (QApplication::instance() == nullptr && !ConfigureScreen()) {
            GTEST_SKIP() << "cannot write the offscreen platform's screen configuration";
        }
        PlatformTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(QGuiApplication::screens().size(), 1);
        area_ = QGuiApplication::primaryScreen()->availableGeometry();
        ASSERT_EQ(area_.size(),
                  QSize(KORVEX_SCREEN_WIDTH, KORVEX_SCREEN_HEIGHT) / KORVEX_SCALE_FACTOR);
        window_ = CreateMainWindow(PlainProc);
        ASSERT_NE(window_, nullptr);
    }

    static bool ConfigureScreen() {
        char path[] = "/tmp/korvex-screen-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return false;
        const std::string config =
            "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": " +
            std::to_string(KORVEX_SCREEN_WIDTH) +
            ", \"height\": " + std::to_string(KORVEX_SCREEN_HEIGHT) + ", \"logicalDpi\": 96}]}";
        const bool written =
            write(fd, config.data(), config.size()) == static_cast<ssize_t>(config.size());
        close(fd);
        setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + path).c_str(), 1);
        setenv("QT_SCALE_FACTOR", std::to_string(KORVEX_SCALE_FACTOR).c_str(), 1);
        QString why_not;
        const bool started = written && EnsureTestApplication(&why_not);
        unlink(path);
        return started;
    }

    QWidget* Owner() const { return WidgetOfWindow(window_); }
    // Puts the owner's frame with its centre at `centre`.
    void MoveOwner(QPoint centre) {
        QRect frame = Owner()->frameGeometry();
        frame.moveCenter(centre);
        Owner()->move(frame.topLeft());
    }

    // A dialog's frame lies inside the screen's available area, and is
    // centred on the owner where the area leaves room for that.
    void ExpectPlacedOnOwner(QWidget* dialog) const {
        const QRect frame = dialog->frameGeometry();
        EXPECT_TRUE(area_.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " "
                                           << frame.width() << "x" << frame.height();
        const QPoint owner_centre = Owner()->frameGeometry().center();
        QRect centred = frame;
        centred.moveCenter(owner_centre);
        if (area_.contains(centred)) {
            EXPECT_LE((frame.center() - owner_centre).manhattanLength(), 2)
                << "dialog centre " << frame.center().x() << "," << frame.center().y()
                << ", owner centre " << owner_centre.x() << "," << owner_centre.y();
        }
    }

    QRect area_;
    HWND window_ = nullptr;
};

// The title font as window managers mostly draw it.
QFontMetrics TitleMetrics() {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font);
}

// What a title bar takes besides its title: openbox's default theme draws
// the window's icon and three buttons in about 100 pixels. The window
// manager's pixels, like its title font, do not grow with Qt's own scale
// factor, so in the program's pixels both are smaller by that factor.
constexpr int kTitleBarRoom = 100;

// The width of the title bar a box of `width` pixels gets, in the window
// manager's pixels, less its icon and buttons: what is left for the title.
int TitleRoom(int width) {
    return width * KORVEX_SCALE_FACTOR - kTitleBarRoom;
}

TEST_F(ScreenFitTest, MessageBoxShowsItsWholeCaptionOrCutsItsFoldersAtTheScreensWidth) {
    // Paths of 24, 200 and 2000 characters ending in their file's name.
    const auto path_of = [](std::size_t length) {
        const std::string name = "/report.txt";
        std::string path = "/home/user";
        while (path.size() + name.size() < length) path += "/Mail folder";
        path.resize(length - name.size());
        return path + name;
    };
    for (std::size_t length : {24u, 200u, 2000u}) {
        const QString caption = QString::fromStdString(path_of(length));
        ASSERT_EQ(caption.size(), static_cast<qsizetype>(length));
        SCOPED_TRACE(length);
        const int caption_width = TitleMetrics().horizontalAdvance(caption);
        UiScript script;
        script.Then(
            "the message box", [] { return ActiveModal<QMessageBox>() != nullptr; },
            [&] {
                QMessageBox* box = ActiveModal<QMessageBox>();
                const QString title = box->windowTitle();
                // The title, whole or cut, fits the title bar beside its
                // icon and buttons.
                EXPECT_LE(TitleMetrics().horizontalAdvance(title), TitleRoom(box->width()))
                    << "box " << box->width() << " wide for a title of "
                    << TitleMetrics().horizontalAdvance(title);
                if (caption_width * 3 <= TitleRoom(area_.width()) * 2) {
                    // Plenty of room: the caption is whole.
                    EXPECT_EQ(title, caption);
                } else if (caption_width > TitleRoom(area_.width())) {
                    // No room: the folders lose their middle, so that both
                    // ends show, the file's name whole, and the cut is
                    // marked; the box is as wide as the screen lets it be.
                    EXPECT_NE(title, caption);
                    EXPECT_TRUE(title.startsWith(caption.left(8))) << title.toStdString();
                    EXPECT_TRUE(title.endsWith(QChar(0x2026) + caption.right(11)) ||
                                title.endsWith(caption.right(12)))
                        << title.toStdString();
                    EXPECT_TRUE(title.contains(QChar(0x2026))) << title.toStdString();
                    EXPECT_GE(box->frameGeometry().width(), area_.width() * 9 / 10);
                }
                EXPECT_EQ(box->text(), "Unable to Open Input File");
                ExpectPlacedOnOwner(box);
                box->button(QMessageBox::Ok)->click();
            });
        script.Start();
        MessageBox(window_, "Unable to Open Input File", caption.toUtf8().constData(), MB_OKCANCEL);
        EXPECT_TRUE(script.Finished());
    }
#if KORVEX_SCREEN_WIDTH >= 3000
    // The wide screen has room for the whole 200-character path.
    EXPECT_LE(TitleMetrics().horizontalAdvance(QString::fromStdString(path_of(200))) * 3,
              TitleRoom(area_.width()) * 2);
#endif
}

TEST_F(ScreenFitTest, OpenAndSaveAsFitTheScreenAndAreCentredOnTheirOwner) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string folder_path = folder.path().toStdString();
    char filter[256];
    LoadString(instance(), IDS_SAVE_FILTER, filter, sizeof filter);
    std::replace(filter, filter + std::strlen(filter), '|', '\0');
    // The owner in the middle, near the top left and near the bottom right.
    const QPoint owner_places[] = {area_.center(), area_.topLeft() + QPoint(160, 50),
                                   area_.bottomRight() - QPoint(160, 50)};
    for (const QPoint& place : owner_places) {
        for (const bool save : {true, false}) {
            SCOPED_TRACE(std::string(save ? "Save As" : "Open") + " with the owner at " +
                         std::to_string(place.x()) + "," + std::to_string(place.y()));
            MoveOwner(place);
            char file[4096] = "";
            OPENFILENAME request{};
            request.lStructSize = 72;
            request.hwndOwner = window_;
            request.lpstrFilter = filter;
            request.nFilterIndex = 2;
            request.lpstrFile = file;
            request.nMaxFile = sizeof file;
            request.lpstrInitialDir = folder_path.c_str();
            request.Flags = save ? OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT
                                 : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
            UiScript script;
            script.Then(
                "the file dialog", [] { return ActiveModal<QFileDialog>() != nullptr; },
                [this] {
                    QFileDialog* dialog = ActiveModal<QFileDialog>();
                    ExpectPlacedOnOwner(dialog);
                    // Its buttons are on the screen and usable.
                    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                        if (!button->isVisible()) continue;
                        const QRect on_screen(button->mapToGlobal(QPoint(0, 0)), button->size());
                        EXPECT_TRUE(area_.contains(on_screen)) << button->text().toStdString();
                    }
                    QTest::keyClick(dialog, Qt::Key_Escape);
                });
            script.Start();
            EXPECT_FALSE(save ? GetSaveFileName(&request) : GetOpenFileName(&request));
            EXPECT_TRUE(script.Finished());
        }
    }
}

}  // namespace
