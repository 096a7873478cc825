// The program's message queue: order, the sticky quit, made-up paints and
// handles of destroyed windows.

#include <vector>

#include "ui_script.h"

namespace {

// Messages in the order they reached RecordingProc: what was delivered, not what sat in the queue.
// It is global because a window procedure is a plain function with no object to write to, so SetUp
// has to empty it.
std::vector<UINT> received;

// Records before calling DefWindowProc, which can send further messages from inside the call. A
// dispatched close therefore reads WM_CLOSE, then WM_DESTROY.
LRESULT RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back(message);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class platform_queue : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        received.clear();
    }
    // Dispatches what is waiting, paints included, without waiting.
    static void Drain() {
        MSG message;
        // PM_REMOVE does not take a pending quit, so without the WM_QUIT test the loop would spin
        // on it. A paint comes back until its window is painted, so the dispatch in the body is
        // what lets the queue run empty.
        while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE) && message.message != WM_QUIT) {
            DispatchMessage(&message);
        }
    }
};

TEST_F(platform_queue, PeekReportsTheQuitButOnlyGetMessageTakesIt) {
    HWND window = CreateMainWindow(RecordingProc);
    ASSERT_NE(window, nullptr);
    Drain();
    ASSERT_TRUE(PostMessage(window, WM_USER, 7, 8));
    PostQuitMessage(3);

    // Posted messages come before the quit.
    MSG message;
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER);
    EXPECT_EQ(message.hwnd, window);
    EXPECT_EQ(message.wParam, 7u);
    EXPECT_EQ(message.lParam, 8);

    // Three removing peeks in a row get the same quit and exit code 3: a loop that only peeks
    // cannot lose it.
    for (int peek = 0; peek < 3; ++peek) {
        ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, WM_QUIT);
        EXPECT_EQ(message.wParam, 3u);
    }
    // A filter for the quit alone sees it too (the front end asks so).
    EXPECT_TRUE(PeekMessage(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));

    // GetMessage returns FALSE for the quit and clears the request, so the next peek finds an
    // empty queue.
    EXPECT_EQ(GetMessage(&message, nullptr, 0, 0), FALSE);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_FALSE(QuitRequestPending());
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(platform_queue, InvalidAreaGivesOnePaintAfterPostedMessages) {
    HWND window = CreateMainWindow(RecordingProc);
    ASSERT_NE(window, nullptr);
    Drain();  // the first paint of the new window
    received.clear();

    MSG message;
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    // Invalidated first, posted second, yet WM_USER is read first: a paint is made up once no
    // posted message is left and has no place in the order of posting.
    ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
    ASSERT_TRUE(PostMessage(window, WM_USER, 0, 0));

    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER);
    // The paint stays until the window is painted, whatever PM_REMOVE says.
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    EXPECT_EQ(message.hwnd, window);
    ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    // RecordingProc passes WM_PAINT on to DefWindowProc, which validates the area and so ends the
    // repeated paint. WM_USER was peeked but not dispatched, so received holds WM_PAINT alone.
    DispatchMessage(&message);
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(received, std::vector<UINT>({WM_PAINT}));

    // Several invalidations before painting make one paint.
    InvalidateRect(window, nullptr, TRUE);
    InvalidateRect(window, nullptr, FALSE);
    Drain();
    // The first entry is the paint dispatched earlier, the second stands for both invalidations; a
    // paint for each would make three entries.
    EXPECT_EQ(received, std::vector<UINT>({WM_PAINT, WM_PAINT}));
}

TEST_F(platform_queue, QtEventsBecomeMessagesForGetMessage) {
    HWND window = CreateMainWindow(RecordingProc);
    ASSERT_NE(window, nullptr);
    Drain();
    ASSERT_TRUE(SimulateMenuCommand(window, IDM_ABOUT));
    ASSERT_TRUE(SimulateClose(window));
    ASSERT_TRUE(IsWindow(window));  // closing only posts WM_CLOSE

    MSG message;
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_COMMAND);
    EXPECT_EQ(message.wParam, IDM_ABOUT);
    ASSERT_TRUE(GetMessage(&message, nullptr, 0, 0));
    EXPECT_EQ(message.message, WM_CLOSE);
    DispatchMessage(&message);  // DefWindowProc destroys the window
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(received.back(), WM_DESTROY);
}

TEST_F(platform_queue, CallsOnADestroyedWindowFailAndDoNothing) {
    HWND window = CreateMainWindow(RecordingProc);
    ASSERT_NE(window, nullptr);
    Drain();
    PostMessage(window, WM_USER, 0, 0);
    InvalidateRect(window, nullptr, TRUE);
    // Emptied just before the destruction, so the list shows what DestroyWindow itself delivers:
    // WM_DESTROY, sent directly, and not the waiting WM_USER or paint.
    received.clear();
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(received, std::vector<UINT>({WM_DESTROY}));

    // Its waiting messages and paints went with it.
    MSG message;
    EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));

    RECT rect{1, 2, 3, 4};
    PAINTSTRUCT paint{};
    char text[16] = "unchanged";
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(SetWindowText(window, "decoding X"));
    EXPECT_EQ(GetWindowText(window, text, sizeof text), 0);
    EXPECT_FALSE(InvalidateRect(window, nullptr, TRUE));
    EXPECT_FALSE(UpdateWindow(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOW));
    EXPECT_FALSE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.right, 3);
    EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 0);
    EXPECT_EQ(BeginPaint(window, &paint), nullptr);
    EXPECT_FALSE(EndPaint(window, &paint));
    DragAcceptFiles(window, TRUE);
    EXPECT_EQ(received, std::vector<UINT>({WM_DESTROY}));

    // A new window in the same place of the table has a handle of its own.
    HWND next = CreateWindow("TESTWINDOW", "Next", 0x02CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 301,
                             94, nullptr, nullptr, instance(), nullptr);
    ASSERT_NE(next, nullptr);
    // If the reused place gave the same handle value, code still holding the old handle would
    // rename the new window; the caption check below would then read "stale".
    EXPECT_NE(next, window);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(SetWindowText(window, "stale"));
    char caption[16] = "";
    GetWindowText(next, caption, sizeof caption);
    EXPECT_STREQ(caption, "Next");
}

TEST_F(platform_queue, ModalCallsDuringAQuitAnswerCancelAtOnce) {
    HWND window = CreateMainWindow(RecordingProc);
    ASSERT_NE(window, nullptr);
    // Has to precede the modal calls: with no quit pending they would wait for a user.
    PostQuitMessage(0);

    char path[4096] = "proposal.gif";
    OPENFILENAME request{};
    request.lStructSize = 72;
    request.lpstrFile = path;
    request.nMaxFile = sizeof path;
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_OKCANCEL), IDCANCEL);
    // The procedure handles nothing and does not call EndDialog, so IDCANCEL can only come from
    // the pending quit.
    EXPECT_EQ(DialogBox(instance(), "AboutBox", window,
                        [](HWND, UINT, WPARAM, LPARAM) -> BOOL { return FALSE; }),
              IDCANCEL);
    EXPECT_FALSE(GetSaveFileName(&request));
    EXPECT_FALSE(GetOpenFileName(&request));
    EXPECT_STREQ(path, "proposal.gif");
    EXPECT_EQ(ActiveModalWidget(), nullptr);
    EXPECT_TRUE(QuitRequestPending());
}

// Exit chosen while a message box is open: the box closes and answers
// cancel, and the quit is still there for the main loop.
LRESULT QuitOnUserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(platform_queue, AQuitRequestEndsAnOpenModalDialog) {
    HWND window = CreateMainWindow(QuitOnUserProc);
    ASSERT_NE(window, nullptr);
    UiScript script;
    // The script waits for the box to be up, then posts WM_USER to its owner. The box's own
    // message loop dispatches it to QuitOnUserProc, so the quit arrives while the modal call is
    // still running.
    script.Then(
        "the message box", [] { return ActiveModal<QWidget>() != nullptr; },
        [window] { PostMessage(window, WM_USER, 0, 0); });
    // Started first because MessageBox does not return until the box is closed.
    script.Start();
    EXPECT_EQ(MessageBox(window, "Unable to Open Input File", "in.txt", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(script.Finished());
    EXPECT_TRUE(WaitUntil([] { return ActiveModalWidget() == nullptr; }));
    MSG message;
    EXPECT_EQ(GetMessage(&message, nullptr, 0, 0), FALSE);
}

}  // namespace
