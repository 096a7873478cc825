// The ends of a desktop program besides its own Exit: signals become a quit
// request (or, for a fault or a second signal, an end at once after the
// program's last word), the window system's own exit gets the program's
// last word, and a display that cannot be opened is said so plainly.

#include "platform/program_end.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window_system.h"

namespace {

ProgramEndings endings{};

// The signals that end a program by default and can be caught, besides the
// real-time ones and those of faults. The first becomes a quit request; a
// second one ends the program at once.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,   SIGALRM,
                                  SIGPIPE, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};
// The signals of the program's own faults, and of abort() (which watchdogs
// send too): nothing can go on, the program ends at once.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// The first ending signal. Signals for the process are taken by any of its
// threads, so two may be handled at once: which is first is decided by one
// exchange, and one thread alone ends the program at once.
std::atomic<int> ending_signal{0};
std::atomic<bool> ending_now{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free atomics");
// The self-pipe: the handler writes a byte, the loop's notifier reads it.
int wake_read = -1;
volatile sig_atomic_t wake_write = -1;

bool session_running = false;
bool exit_handler_registered = false;

// Ends the program as `signal_number` would have, once the program has had
// its last word. Every signal is held while a handler runs, so none cuts
// that short; this one is delivered when the handler returns.
void EndNow(int signal_number) {
    if (ending_now.exchange(true)) {
        // Another thread is ending the program: wait here, every signal
        // held, for the end it brings.
        for (;;) pause();
    }
    if (endings.on_end_now != nullptr) {
        endings.on_end_now(signal_number);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void OnEndingSignal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    if (!ending_signal.compare_exchange_strong(none, signal_number)) {
        EndNow(signal_number);
        errno = saved_errno;
        return;
    }
    if (endings.on_signal != nullptr) {
        endings.on_signal(signal_number);
    }
    if (wake_write >= 0) {
        const char byte = 1;
        const ssize_t ignored = write(wake_write, &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// Qt ends the process with exit() when its display goes away, from inside
// whatever call was processing events.
void OnProcessExit() {
    if (session_running && endings.on_display_lost != nullptr) {
        session_running = false;
        endings.on_display_lost();
    }
}

// Messages Qt gives while it opens the window system, kept until it is known
// whether it succeeds.
QStringList* startup_messages = nullptr;
QtMessageHandler previous_handler = nullptr;

void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (startup_messages != nullptr) {
            *startup_messages << text;
        }
        return;
    }
    // The only fatal error of this stage: no platform could be opened. Qt's
    // own text blames the installation; the usual cause is no display.
    (void)context;
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::string where = display != nullptr && *display != '\0'
                            ? std::string("DISPLAY is \"") + display + "\""
                            : std::string("DISPLAY is not set");
    if (platform != nullptr && *platform != '\0') {
        where += std::string(", QT_QPA_PLATFORM is \"") + platform + "\"";
    }
    // Qt's first word on the way is the reason, where it gave one.
    if (startup_messages != nullptr && !startup_messages->isEmpty()) {
        where += "; " + startup_messages->front().trimmed().toStdString();
    }
    std::fprintf(stderr,
                 "%s: no display could be opened (%s); start the program in a graphical "
                 "session, or set DISPLAY to a running X server\n",
                 program_invocation_short_name, where.c_str());
    std::fflush(stderr);
    _exit(1);
}

// A signal ignored by whoever started the program (nohup) stays so.
void CatchSignal(int signal_number, const struct sigaction& action) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        return;
    }
    sigaction(signal_number, &action, nullptr);
}

void ReleaseSignal(int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 &&
        (current.sa_handler == OnEndingSignal || current.sa_handler == EndNow)) {
        signal(signal_number, SIG_DFL);
    }
}

}  // namespace

void SetProgramEndings(const ProgramEndings& program_endings) {
    endings = program_endings;
}

int EndingSignal() {
    return ending_signal.load();
}

namespace window_system {

void BeginOpeningDisplay() {
    startup_messages = new QStringList;
    previous_handler = qInstallMessageHandler(OnStartupMessage);
}

void DisplayOpened() {
    qInstallMessageHandler(previous_handler);
    // What Qt said on the way is still worth seeing.
    for (const QString& text : *startup_messages) {
        qWarning("%s", qPrintable(text));
    }
    delete startup_messages;
    startup_messages = nullptr;
}

void BeginSession() {
    ending_signal = 0;
    ending_now = false;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_read = pipe_ends[0];
        wake_write = pipe_ends[1];
        auto* notifier =
            new QSocketNotifier(wake_read, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char bytes[16];
            while (read(wake_read, bytes, sizeof bytes) > 0) {
            }
            // As Exit would: dialogs close, a run ends, the loop ends.
            PostQuitMessage(0);
        });
    } else {
        std::fprintf(stderr, "%s: cannot watch for signals: %s\n", program_invocation_short_name,
                     std::strerror(errno));
    }
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    for (int signal_number : kEndingSignals) {
        CatchSignal(signal_number, action);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        CatchSignal(signal_number, action);
    }
    action.sa_handler = EndNow;
    for (int signal_number : kFaultSignals) {
        CatchSignal(signal_number, action);
    }
    // A file grown past the size limit is then a write error the program
    // reports, not a silent end.
    signal(SIGXFSZ, SIG_IGN);
    if (!exit_handler_registered) {
        exit_handler_registered = std::atexit(OnProcessExit) == 0;
    }
    session_running = true;
}

void EndSession() {
    session_running = false;
    // From here a signal ends the program as it would without the handlers.
    for (int signal_number : kEndingSignals) {
        ReleaseSignal(signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        ReleaseSignal(signal_number);
    }
    for (int signal_number : kFaultSignals) {
        ReleaseSignal(signal_number);
    }
}

}  // namespace window_system
