// The main window as the program creates it: its metrics, its menu with
// mnemonics, closing, and file drops.

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <string>

#include "ui_script.h"

namespace {

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The next posted message (a paint is dispatched on the way).
MSG NextPosted() {
    MSG message{};
    // WM_QUIT makes GetMessage return zero, so it ends the loop too and is handed to the caller.
    while (GetMessage(&message, nullptr, 0, 0) && message.message == WM_PAINT) {
        DispatchMessage(&message);
    }
    return message;
}

using platform_window = PlatformTest;

// The sizes add up: 301 less a border of 1 on both sides is 299, and 94 less two borders, a
// caption of 19 and a menu of 19 is 54.
TEST_F(platform_window, FixedWindowOf301By94HasA299By54ClientArea) {
    HWND window = CreateMainWindow(PlainProc);
    ASSERT_NE(window, nullptr);
    WindowMetrics metrics{};
    ASSERT_TRUE(GetWindowMetrics(window, &metrics));
    EXPECT_EQ(metrics.outer, QSize(301, 94));
    EXPECT_EQ(metrics.client, QRect(0, 0, 299, 54));
    EXPECT_EQ(metrics.caption_height, 19);
    EXPECT_EQ(metrics.menu_height, 19);
    EXPECT_EQ(metrics.border, 1);
    EXPECT_FALSE(metrics.resizable);
    EXPECT_FALSE(metrics.maximisable);
    EXPECT_TRUE(metrics.minimisable);

    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 299);
    EXPECT_EQ(client.bottom, 54);
    QWidget* widget = WidgetOfWindow(window);
    ASSERT_NE(widget, nullptr);
    // Equal minimum and maximum sizes are what keep a Qt window from being resized.
    EXPECT_EQ(widget->minimumSize(), widget->maximumSize());
    EXPECT_FALSE(widget->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(ClientWidgetOfWindow(window)->size(), QSize(299, 54));

    // A maximise request leaves it as it is.
    ShowWindow(window, SW_SHOWMAXIMIZED);
    QApplication::processEvents();
    EXPECT_FALSE(widget->isMaximized());
    // A widget's size leaves out the window frame, so this is the client area's 54 plus the menu's
    // 19, without caption or border.
    EXPECT_EQ(widget->size(), QSize(299, 54 + 19));
}

// Opens each menu with Alt and its letter, then picks the item with its letter alone, sent to the
// popup. The command is read from the message queue, so it must be posted and not sent straight to
// the procedure.
TEST_F(platform_window, MenuMnemonicsPostTheCommands) {
    HWND window = CreateMainWindow(PlainProc);
    ASSERT_NE(window, nullptr);
    QWidget* widget = WidgetOfWindow(window);
    widget->activateWindow();
    ASSERT_TRUE(WaitUntil([widget] { return QApplication::activeWindow() == widget; }));

    struct Case {
        Qt::Key menu_key;
        Qt::Key item_key;
        UINT command;
    };
    const Case cases[] = {
        {Qt::Key_F, Qt::Key_D, IDM_DECODE_FILE},
        {Qt::Key_F, Qt::Key_X, IDM_EXIT},
        {Qt::Key_H, Qt::Key_A, IDM_ABOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        QTest::keyClick(widget, c.menu_key, Qt::AltModifier);
        // The popup has to exist before the next line sends it a key.
        ASSERT_TRUE(
            WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
        QTest::keyClick(QApplication::activePopupWidget(), c.item_key);
        const MSG message = NextPosted();
        EXPECT_EQ(message.message, WM_COMMAND);
        EXPECT_EQ(message.hwnd, window);
        // Comparing the whole wParam also checks that its high word is zero, which marks a command
        // from a menu.
        EXPECT_EQ(message.wParam, c.command);
        // The next case sends its Alt key to this window, so the closed popup must have given
        // activation back first.
        ASSERT_TRUE(WaitUntil([widget] { return QApplication::activeWindow() == widget; }));
    }
}

TEST_F(platform_window, ADropOfSeveralFilesGivesTheirCountAndPaths) {
    HWND window = CreateMainWindow(PlainProc);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(SimulateFileDrop(window, {"/tmp/a.txt"}));  // not accepted yet
    DragAcceptFiles(window, TRUE);
    // 5 + 300 + 4 = 309 characters, more than the 192-byte buffer below can hold.
    const std::string long_path = "/tmp/" + std::string(300, 'n') + ".txt";
    const QStringList paths = {"/tmp/first message.txt", "/tmp/zweite Nachricht \u00e4.eml",
                               QString::fromStdString(long_path)};
    ASSERT_TRUE(SimulateFileDrop(window, paths));

    const MSG message = NextPosted();
    ASSERT_EQ(message.message, WM_DROPFILES);
    EXPECT_EQ(message.hwnd, window);
    HDROP drop = reinterpret_cast<HDROP>(message.wParam);
    // The index 0xFFFFFFFF asks for the number of files instead of a path.
    EXPECT_EQ(DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0), 3u);
    char buffer[4096];
    for (UINT i = 0; i < 3; ++i) {
        // Lengths are counted in UTF-8 bytes, so the umlaut in the second path counts as two.
        const std::string expected = paths[static_cast<int>(i)].toUtf8().toStdString();
        // With a null buffer the call gives the length, without the terminator.
        EXPECT_EQ(DragQueryFile(drop, i, nullptr, 0), expected.size());
        EXPECT_EQ(DragQueryFile(drop, i, buffer, sizeof buffer), expected.size());
        EXPECT_EQ(buffer, expected);
    }
    // Indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(DragQueryFile(drop, 3, buffer, sizeof buffer), 0u);

    // A path that does not fit is not cut: nothing is copied and the
    // length tells the caller to refuse it.
    char small[192] = "old";
    // The return value of 309 is not below the buffer's 192, which is how a caller sees that the
    // path did not fit; the old text is replaced by an empty string.
    EXPECT_EQ(DragQueryFile(drop, 2, small, sizeof small), long_path.size());
    EXPECT_STREQ(small, "");
    // One byte too few: the terminator would need a 23rd.
    char exact[22];  // "/tmp/first message.txt" is 22 characters
    EXPECT_EQ(DragQueryFile(drop, 0, exact, sizeof exact), 22u);
    EXPECT_STREQ(exact, "");

    DragFinish(drop);
    EXPECT_EQ(DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0), 0u);
    EXPECT_EQ(DragQueryFile(drop, 0, buffer, sizeof buffer), 0u);
}

// On success the result is the length without the terminator; when the buffer is too small it is
// the size needed with it, and the buffer stays as it was. A home of "/home/user" gives 10, then
// 11.
TEST_F(platform_window, GetSystemDirectoryAnswersTheHomeDirectory) {
    char buffer[4096];
    const std::string home = QDir::homePath().toUtf8().toStdString();
    EXPECT_EQ(GetSystemDirectory(buffer, sizeof buffer), home.size());
    EXPECT_EQ(buffer, home);
    char small[2] = "x";
    EXPECT_EQ(GetSystemDirectory(small, sizeof small), home.size() + 1);
    EXPECT_STREQ(small, "x");
}

}  // namespace
