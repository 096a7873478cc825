// How long the desktop program keeps a user waiting while it decodes a
// large body: the time an input event (a click) waits before the window
// system sees it, and the time a chosen menu command waits before the
// window procedure runs it (here Help > About, until its dialog shows).
//
// bench_click_latency [MEGABYTES]   (default 200; Qt's offscreen platform
// unless QT_QPA_PLATFORM says otherwise)

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app_state.h"
#include "platform/test_hooks.h"
#include "program_driver.h"
#include "resources/resource_ids.h"
#include "sample_message.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const QEvent::Type kClickEvent = static_cast<QEvent::Type>(QEvent::User + 17);

struct StampedEvent : QEvent {
    explicit StampedEvent(Clock::time_point at) : QEvent(kClickEvent), sent(at) {}
    Clock::time_point sent;
};

std::vector<double> click_waits_ms;
std::vector<double> command_waits_ms;
Clock::time_point command_sent;
bool command_pending = false;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sees the stamped clicks arrive and the About dialog appear.
class Observer : public QObject {
  public:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() == kClickEvent && target == this) {
            click_waits_ms.push_back(MillisecondsSince(static_cast<StampedEvent*>(event)->sent));
            // Every fifth click chooses a menu command as well.
            if (!command_pending && click_waits_ms.size() % 5 == 0 && app.busy) {
                command_pending = true;
                command_sent = Clock::now();
                SimulateMenuCommand(static_cast<HWND>(app.main_window), IDM_ABOUT);
            }
            return true;
        }
        if (event->type() == QEvent::Show && command_pending) {
            auto* dialog = qobject_cast<QDialog*>(target);
            if (dialog && dialog->windowTitle() == "ABOUT Korvex") {
                command_waits_ms.push_back(MillisecondsSince(command_sent));
                command_pending = false;
                QTimer::singleShot(0, dialog,
                                   [] { PressKey(ActiveModalWidget(), Qt::Key_Escape); });
            }
        }
        return false;
    }
};

void Report(const char* what, std::vector<double> waits) {
    if (waits.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(waits.begin(), waits.end());
    std::printf("%-34s median %.3f ms   p95 %.3f ms   max %.3f ms   (%zu samples)\n", what,
                waits[waits.size() / 2], waits[waits.size() * 95 / 100], waits.back(),
                waits.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    QString why_not;
    if (!EnsureTestApplication(&why_not)) {
        std::fprintf(stderr, "bench_click_latency: %s\n", why_not.toLocal8Bit().constData());
        return 1;
    }
    TempDir files;
    const std::string input = files.path() + "big.txt";
    // The body is the base64 text: 4 characters for every 3 bytes.
    WriteMessage(input, {{"big.gif", AttachmentBytes(1, megabytes * 3 / 4 << 20)}});

    Observer observer;
    qApp->installEventFilter(&observer);
    std::atomic<bool> clicking{false};
    std::atomic<bool> done{false};
    std::thread clicker([&] {
        while (!done) {
            if (clicking) QCoreApplication::postEvent(&observer, new StampedEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });

    Clock::time_point body_start;
    double body_ms = 0;
    ProgramDriver driver;
    driver.Then(
        "the Save As prompt", [] { return ActiveFileDialog(); },
        [&] { AnswerFileDialog(ActiveFileDialog(), files.path() + "out.gif"); });
    driver.Then(
        "the body to start", [] { return ProgramCaption() == "decoding big.txt"; },
        [&] {
            body_start = Clock::now();
            clicking = true;
        });
    driver.Then(
        "the run to end", [] { return app.busy == 0 && ActiveModalWidget() == nullptr; },
        [&] {
            clicking = false;
            body_ms = MillisecondsSince(body_start);
            SimulateMenuCommand(static_cast<HWND>(app.main_window), IDM_EXIT);
        });
    const int code = driver.RunWinMain(input, 600);
    done = true;
    clicker.join();

    std::printf("body %zu MB of base64 text, decoded in %.0f ms with the window live (exit %d)\n",
                megabytes, body_ms, code);
    Report("input event waits for the window", click_waits_ms);
    Report("menu command waits for WNDPROC", command_waits_ms);
    ResetWindowSystem();
    return code;
}
