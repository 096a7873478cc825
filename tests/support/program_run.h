#pragma once

// Starts a program of the project (or a tool such as python3) as a child
// process, the way a user or a script would, and gives back what it left.
// The one way the tests start a process: at once and waited for
// (RunProgram), or started and waited for later, while the test signals it,
// stops it or talks to it on a terminal (StartProgram, WaitProgram).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ProgramOptions {
    std::string cwd;                       // empty: the test's own folder
    std::string stdin_path = "/dev/null";  // what standard input is opened from
    std::string stdout_path;               // standard output goes here instead of being captured
    int stdout_fd = -1;                    // or onto this descriptor (a pipe's end, say)
    std::string stderr_path;               // standard error goes here instead of being captured
    bool stderr_with_stdout = false;       // standard error where standard output goes
    bool as_nobody = false;                // drop root privileges in the child first
    std::uint64_t file_size_limit = 0;     // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0 for none
    // Every signal at its default disposition and none blocked, as a shell
    // starts a program (SIGXFSZ too, whatever file_size_limit says), and no
    // core files.
    bool default_signals = false;
    // All three standard streams on a new pseudo-terminal (standard error
    // still goes to stderr_path when given); StartedProgram::terminal is the
    // test's side of it. Nothing is captured then.
    bool on_terminal = false;
    std::vector<std::string> env;        // "NAME=value" set, or "NAME" unset, in the child
    std::function<void()> before_start;  // run in the child just before the program starts
};

struct ProgramResult {
    int status = -1;           // exit status, or 128 + signal when killed
    int signal = 0;            // the signal that ended it, 0 when it exited
    bool exec_failed = false;  // the child could not be set up or the program not started
    bool timed_out = false;    // it did not end in time and was killed
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the child's peak resident size
};

// A program started and not yet waited for.
struct StartedProgram {
    pid_t pid = -1;
    int terminal = -1;    // with on_terminal: the test's side of the terminal
    std::string capture;  // the folder the captured streams go to, empty when none
    std::string out_path;
    std::string err_path;
};

// How long a program may run before it is killed, unless told otherwise:
// far longer than any run of the tests takes, also under the sanitizers.
constexpr std::chrono::seconds kProgramTimeLimit{300};

// Runs `program` (a path, or a name looked up in PATH) with `args`,
// standard input from options.stdin_path, standard output and error
// captured unless told otherwise, and waits for it.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});

// Starts it and returns at once.
StartedProgram StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const ProgramOptions& options = {});

// Waits for a started program to end, SIGKILL after `limit`, and gives what
// it left; removes what was captured and closes the terminal.
ProgramResult WaitProgram(StartedProgram& started,
                          std::chrono::steady_clock::duration limit = kProgramTimeLimit);

// The wait status of a child, once it has ended (SIGKILL after `limit`;
// `timed_out`, when given, says so).
int WaitStatus(pid_t pid, std::chrono::steady_clock::duration limit = kProgramTimeLimit,
               bool* timed_out = nullptr);
