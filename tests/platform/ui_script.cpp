/*
 * Runs a test's queued steps from Qt timers, so that they go on while a modal call made after
 * Start spins its own event loop. Poll looks at the step at next_ and re-arms itself until the
 * list is used up, while a process alarm bounds the whole run. The fixture resets the window
 * system before and after a test, and skips the test when no application can be started.
 */
#include "ui_script.h"

#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kPollMilliseconds = 5;
constexpr unsigned kWatchdogSeconds = 30;

// A plain array, because the signal handler reads it; snprintf cuts longer descriptions to 255
// characters.
char waiting_for[256] = "";

// Runs inside a signal handler, so it keeps to write and _exit, which are async-signal-safe.
void Watchdog(int) {
    static const char prefix[] = "\nwatchdog: the test hung waiting for: ";
    ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
    ignored = write(STDERR_FILENO, waiting_for, std::strlen(waiting_for));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(1);
}

}  // namespace

UiScript::UiScript() = default;

// Without this the alarm would still be pending and could end the process during a later test.
UiScript::~UiScript() {
    alarm(0);
}

void UiScript::Then(std::string what, std::function<bool()> ready, std::function<void()> act) {
    steps_.push_back(Step{std::move(what), std::move(ready), std::move(act)});
}

void UiScript::Start() {
    std::signal(SIGALRM, Watchdog);
    alarm(kWatchdogSeconds);
    QTimer::singleShot(kPollMilliseconds, &context_, [this] { Poll(); });
}

void UiScript::Poll() {
    if (Finished()) {
        return;
    }
    Step& step = steps_[next_];
    std::snprintf(waiting_for, sizeof waiting_for, "%s", step.what.c_str());
    if (step.ready()) {
        // Moved on before the action is queued, so polling reaches the next step even while this
        // action sits in a nested loop.
        ++next_;
        QTimer::singleShot(0, &context_, step.act);
    }
    QTimer::singleShot(kPollMilliseconds, &context_, [this] { Poll(); });
}

void PlatformTest::SetUp() {
    QString why_not;
    if (!EnsureTestApplication(&why_not)) {
        GTEST_SKIP() << why_not.toStdString();
    }
    ResetWindowSystem();
}

void PlatformTest::TearDown() {
    ResetWindowSystem();
}

HWND PlatformTest::CreateMainWindow(WindowProc procedure) {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance();
    window_class.hIcon = LoadIcon(instance(), "FENWIX");
    window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
    window_class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    window_class.lpszMenuName = "FENWIX";
    window_class.lpszClassName = "TESTWINDOW";
    if (!RegisterClass(&window_class)) {
        ADD_FAILURE() << "RegisterClass failed";
        return nullptr;
    }
    HWND window = CreateWindow("TESTWINDOW", "Korvex", 0x02CA0000, CW_USEDEFAULT, CW_USEDEFAULT,
                               301, 94, nullptr, nullptr, instance(), nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWNORMAL);
    }
    return window;
}

bool WaitUntil(const std::function<bool()>& ready) {
    return QTest::qWaitFor(ready, 5000);
}
