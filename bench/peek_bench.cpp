// The cost of PeekMessage with nothing pending, as the engine pays it every
// 100 body characters. Prints the best average of several rounds.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/windows.h"

namespace {

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the default has to be in
    // the environment before that; a value the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);

    // A shown, painted window, as during a run.
    WNDCLASS window_class{};
    window_class.lpfnWndProc = PlainProc;
    // A class brush may be given as a system colour index plus one, which keeps colour 0 distinct
    // from a null brush.
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszClassName = "BENCH";
    RegisterClass(&window_class);
    HWND window = CreateWindow("BENCH", "bench", 0x02CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 301, 94,
                               nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    // Empties the queue of what creating and showing the window left there, so that the timed
    // calls start with nothing pending.
    while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessage(&message);
    }

    constexpr long kCalls = 20'000'000;
    constexpr int kRounds = 5;
    double best = 1e30;
    long found = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < kCalls; ++i) {
            if (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
                // Summed over all rounds; a count above zero means that some timed calls also paid
                // for a dispatch.
                ++found;
                DispatchMessage(&message);
            }
        }
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        // A round of 1 s is 1e9 ns over 20,000,000 calls, or 50 ns each.
        best = std::min(best, took.count() / kCalls);
    }
    std::printf(
        "PeekMessage, nothing pending   %.1f ns per call   (best of %d x %ld calls,"
        " %ld messages found)\n",
        best, kRounds, kCalls, found);
    DestroyWindow(window);
    return 0;
}
