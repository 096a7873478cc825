// The program's message queue on top of Qt's event loop. Qt's events only
// post messages here; the program's loop takes them out and dispatches them
// to window procedures.

#include <QCoreApplication>
#include <cstdint>
#include <ctime>

#include "platform/window_system.h"

using namespace window_system;

namespace window_system {

std::deque<QueuedMessage> queue;
bool quit_pending = false;
int quit_code = 0;
int windows_needing_paint = 0;

namespace {

// Qt is polled from PeekMessage at most this often: the engine peeks every
// 100 body characters, and a Qt poll costs about a microsecond.
constexpr std::int64_t kPollIntervalNs = 2'000'000;
std::int64_t next_poll_ns = 0;
// 16 peeks are 1600 body characters, about a microsecond of decoding.
constexpr int kPeeksPerClockRead = 16;
int peeks_until_clock = 0;

// A cheap clock: the coarse monotonic clock is read from memory (a few ns)
// and ticks every few milliseconds, which is all the throttle needs.
std::int64_t NowNs() {
    timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
    clock_gettime(CLOCK_MONOTONIC, &now);
#endif
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool PassesFilter(HWND target, UINT message, HWND window, UINT first, UINT last) {
    if (window != nullptr && target != window) {
        return false;
    }
    if (first == 0 && last == 0) {
        return true;
    }
    return message >= first && message <= last;
}

void FillMessage(MSG* out, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    *out = MSG{hwnd, message, wParam, lParam, 0, POINT{0, 0}};
}

// Waits for Qt events when nothing of ours is pending.
void PollQt(bool wait) {
    if (QCoreApplication::instance() == nullptr) {
        return;
    }
    QCoreApplication::processEvents(wait ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
    next_poll_ns = NowNs() + kPollIntervalNs;
}

}  // namespace

void DiscardMessagesFor(HWND window) {
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->hwnd == window) {
            if (it->message == WM_DROPFILES) {
                DragFinish(reinterpret_cast<HDROP>(it->wParam));
            }
            it = queue.erase(it);
        } else {
            ++it;
        }
    }
}

bool TakeNextMessage(MSG* out, HWND window, UINT first, UINT last, bool remove, bool include_quit) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (PassesFilter(it->hwnd, it->message, window, first, last)) {
            FillMessage(out, it->hwnd, it->message, it->wParam, it->lParam);
            if (remove) {
                queue.erase(it);
            }
            return true;
        }
    }
    if (include_quit && quit_pending) {
        FillMessage(out, nullptr, WM_QUIT, static_cast<WPARAM>(quit_code), 0);
        return true;
    }
    if (windows_needing_paint > 0) {
        for (HWND handle : AllWindows()) {
            Window* record = FindWindow(handle);
            if (record->needs_paint && record->top && record->top->isVisible() &&
                PassesFilter(handle, WM_PAINT, window, first, last)) {
                // Not removed: the paint message stays until the area is valid.
                FillMessage(out, handle, WM_PAINT, 0, 0);
                return true;
            }
        }
    }
    return false;
}

}  // namespace window_system

BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last) {
    if (message == nullptr) {
        return FALSE;
    }
    for (;;) {
        if (TakeNextMessage(message, window, first, last, true, true)) {
            if (message->message == WM_QUIT) {
                quit_pending = false;  // only here is the quit taken
                return FALSE;
            }
            return TRUE;
        }
        if (QCoreApplication::instance() == nullptr) {
            // Nothing could ever arrive: answer as for a quit rather than hang.
            FillMessage(message, nullptr, WM_QUIT, 0, 0);
            return FALSE;
        }
        PollQt(true);
    }
}

BOOL PeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    if (message == nullptr) {
        return FALSE;
    }
    // The engine peeks every 100 body characters, millions of times a second
    // while it decodes, so even the clock is read only every few calls; Qt is
    // asked only every couple of ms.
    if (peeks_until_clock == 0) {
        peeks_until_clock = kPeeksPerClockRead;
        if (NowNs() >= next_poll_ns) {
            PollQt(false);
        }
    }
    --peeks_until_clock;
    if (queue.empty() && !quit_pending && windows_needing_paint == 0) {
        return FALSE;  // the common case while decoding: nothing at all waits
    }
    return TakeNextMessage(message, window, first, last, (remove & PM_REMOVE) != 0, true) ? TRUE
                                                                                          : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr) {
        return 0;
    }
    return SendMessage(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != nullptr && FindWindow(window) == nullptr) {
        return FALSE;
    }
    queue.push_back(QueuedMessage{window, message, wParam, lParam});
    return TRUE;
}

void PostQuitMessage(int exit_code) {
    quit_pending = true;
    quit_code = exit_code;
}
