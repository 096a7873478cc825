/*
 * Runs a program in a forked child and collects its exit, output and peak memory. StartProgram
 * decides which streams are captured, makes a folder for them and forks; the child side,
 * StartInChild, sets up streams and limits and ends in execvp or _exit. StartedProgram carries the
 * pid, the paths and the terminal over to WaitProgram, which polls through WaitFor, reads the
 * captured files and then removes their folder. Capturing into files rather than pipes means a
 * child with much output does not block on a parent that is not reading.
 */
#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The unprivileged user and group of Debian systems.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

constexpr char kExecFailedMarker[] = "test runner: could not start the program\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `path` opened onto descriptor `target` in the child; false when it cannot be.
bool OpenOnto(const std::string& path, int flags, int target) {
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return false;
    // When `target` was closed beforehand, open may return that very number; closing it then would
    // lose the stream just set up.
    if (fd != target) {
        if (dup2(fd, target) < 0) return false;
        close(fd);
    }
    return true;
}

// In the child: the streams, the folder, the environment and the limits,
// then the program. Never returns.
[[noreturn]] void StartInChild(const std::string& program, std::vector<char*>& argv,
                               const ProgramOptions& options, const StartedProgram& started) {
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    bool ok = true;
    // Everything is opened before privileges are dropped.
    if (!options.on_terminal) {
        ok = OpenOnto(options.stdin_path, O_RDONLY, STDIN_FILENO);
        if (options.stdout_fd >= 0) {
            ok = ok && dup2(options.stdout_fd, STDOUT_FILENO) >= 0;
        } else {
            ok = ok && OpenOnto(started.out_path, kWrite, STDOUT_FILENO);
        }
    }
    // Comes after standard output is in place, because dup2 copies what descriptor 1 refers to at
    // this moment.
    if (options.stderr_with_stdout) {
        ok = ok && dup2(STDOUT_FILENO, STDERR_FILENO) >= 0;
    } else if (!started.err_path.empty()) {
        ok = ok && OpenOnto(started.err_path, kWrite, STDERR_FILENO);
    }
    // Changing folder after the opens keeps relative stream paths relative to the test's folder,
    // while a relative program path is resolved from `cwd`.
    ok = ok && (options.cwd.empty() || chdir(options.cwd.c_str()) == 0);
    for (const std::string& entry : options.env) {
        // The first '=' splits the entry, so "A=b=c" sets A to "b=c", "A=" sets it empty and "A"
        // removes it. A PATH set here also steers the execvp lookup below.
        std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            unsetenv(entry.c_str());
        } else {
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
    }
    if (options.file_size_limit) {
        // A write past the limit fails with EFBIG instead of killing the
        // program, as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {options.file_size_limit, options.file_size_limit};
        ok = ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    if (options.default_signals) {
        // Ignored signals and the blocked mask survive exec, so they are undone here. The calls
        // for SIGKILL and SIGSTOP fail without effect.
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }
    if (options.as_nobody && geteuid() == 0) {
        // User last: after setuid the child no longer has the right to change its groups.
        ok = ok && setgroups(0, nullptr) == 0 && setgid(kNobodyGid) == 0 && setuid(kNobodyUid) == 0;
    }
    if (ok && options.before_start) options.before_start();
    if (ok) execvp(program.c_str(), argv.data());
    // Reached when a setup step failed or execvp returned. _exit skips the exit handlers and stdio
    // buffers inherited from the test process.
    ssize_t ignored = write(STDERR_FILENO, kExecFailedMarker, sizeof kExecFailedMarker - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const ProgramOptions& options) {
    StartedProgram started;
    const bool capture_out =
        !options.on_terminal && options.stdout_path.empty() && options.stdout_fd < 0;
    const bool capture_err =
        options.stderr_path.empty() && !options.stderr_with_stdout && !options.on_terminal;
    if (capture_out || capture_err) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-run-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        started.capture = pattern;
    }
    started.out_path = capture_out ? started.capture + "/out" : options.stdout_path;
    started.err_path = capture_err ? started.capture + "/err" : options.stderr_path;

    std::string binary = program;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    // The pointers lead into `binary` and `copies`, which must not change before the fork; the
    // child then uses its own copy of that memory.
    argv.push_back(binary.data());
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    started.pid =
        options.on_terminal ? forkpty(&started.terminal, nullptr, nullptr, nullptr) : fork();
    if (started.pid < 0) throw std::runtime_error("fork failed");
    if (started.pid == 0) StartInChild(binary, argv, options, started);
    return started;
}

namespace {

// Waits for `pid` to end, SIGKILL after `limit`; its wait status.
int WaitFor(pid_t pid, std::chrono::steady_clock::duration limit, bool* timed_out,
            struct rusage* usage) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    int status = 0;
    useconds_t pause = 50;
    for (;;) {
        pid_t got = wait4(pid, &status, WNOHANG, usage);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
        // The kill is sent once; the loop then goes on until wait4 reaps the child, which leaves
        // no zombie and yields the final status.
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        usleep(pause);
        pause = std::min<useconds_t>(pause * 2, 5000);
    }
    if (timed_out) *timed_out = killed;
    return status;
}

}  // namespace

int WaitStatus(pid_t pid, std::chrono::steady_clock::duration limit, bool* timed_out) {
    return WaitFor(pid, limit, timed_out, nullptr);
}

ProgramResult WaitProgram(StartedProgram& started, std::chrono::steady_clock::duration limit) {
    ProgramResult result;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    const int status = WaitFor(started.pid, limit, &result.timed_out, &usage);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
    if (!started.capture.empty()) {
        // Only paths below the capture folder are read back; for a file the caller named, the
        // result string stays empty.
        if (started.out_path.rfind(started.capture, 0) == 0) result.out = ReadAll(started.out_path);
        if (started.err_path.rfind(started.capture, 0) == 0) result.err = ReadAll(started.err_path);
        std::error_code ignored;
        std::filesystem::remove_all(started.capture, ignored);
        started.capture.clear();
    }
    // Status 127 alone is not enough, since a program may exit with it itself; the marker text on
    // captured standard error tells the two apart.
    result.exec_failed = result.status == 127 && result.err == kExecFailedMarker;
    result.max_rss_kb = usage.ru_maxrss;
    // Closed only after the child has ended, as closing this side hangs up the terminal under it.
    if (started.terminal >= 0) {
        close(started.terminal);
        started.terminal = -1;
    }
    return result;
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    StartedProgram started = StartProgram(program, args, options);
    return WaitProgram(started);
}
