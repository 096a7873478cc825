#include "save_prompt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine_limits.h"
#include "part_report.h"
#include "save_target.h"

namespace {

// One answer line: a path, its '\n' and the terminator.
constexpr std::size_t kAnswerCapacity = kPathCapacity + 2;

enum class Answer { kLine, kEnd, kTooLong };

// Waits until standard input has something to read. False when an interrupt
// came first: the signals are blocked while the flag is checked and only let
// through inside ppoll, so one arriving just before the wait still ends it.
bool WaitForInput() {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal_number : kInterruptSignals) sigaddset(&interrupts, signal_number);
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    int ready = 0;
    if (!interrupted_by) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        ready = ppoll(&input, 1, nullptr, &previous);
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready > 0 && !interrupted_by;
}

// Reads one line from the terminal with read(2), which a terminal answers a
// line at a time; after end of input (Ctrl-D) it reads on normally.
Answer ReadAnswer(char* line, std::size_t capacity) {
    std::size_t length = 0;
    bool too_long = false;
    for (;;) {
        if (!WaitForInput()) return Answer::kEnd;
        char* into = too_long ? line : line + length;
        std::size_t room = too_long ? capacity - 1 : capacity - 1 - length;
        ssize_t got = read(STDIN_FILENO, into, room);
        if (got < 0 && errno == EINTR) continue;
        // A line ended by end of input rather than Enter is not taken either.
        if (got <= 0) return Answer::kEnd;
        char* newline = static_cast<char*>(std::memchr(into, '\n', static_cast<std::size_t>(got)));
        if (newline) {
            if (too_long) return Answer::kTooLong;
            *newline = '\0';
            return Answer::kLine;
        }
        if (!too_long) length += static_cast<std::size_t>(got);
        if (length == capacity - 1) too_long = true;  // drop the rest of this line
    }
}

// True when the folder `path` would be created in exists.
bool FolderOfExists(const char* path) {
    const char* name = LastComponent(path);
    if (name == path) return true;  // the current folder
    char folder[kSavedPathCapacity];
    std::size_t length = static_cast<std::size_t>(name - path);
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    return IsFolder(folder);
}

}  // namespace

PromptAnswer PromptForPath(int part_type, const char* proposal, char* target,
                           std::size_t capacity) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: part %d of %s: %s, proposed %s\n", kProgramName, run.part_index,
                 run.input, PartTypeName(part_type), proposal);
    char line[kAnswerCapacity];
    for (;;) {
        std::fprintf(stderr, "Save as [%s]: ", target);
        std::fflush(stderr);
        Answer answer = ReadAnswer(line, sizeof line);
        if (answer == Answer::kEnd) {
            // Start the next output on a line of its own.
            std::fputc('\n', stderr);
            return PromptAnswer::kCancel;
        }
        if (answer == Answer::kTooLong) {
            std::fprintf(stderr, "%s: that path is too long\n", kProgramName);
            continue;
        }
        if (line[0] == '\0') return PromptAnswer::kSave;

        char chosen[kSavedPathCapacity];
        std::size_t length = std::strlen(line);
        bool fits;
        if (line[length - 1] == '/' || IsFolder(line)) {
            fits = JoinPath(line, LastComponent(target), chosen, sizeof chosen);
        } else {
            fits = length + 1 <= sizeof chosen;
            if (fits) std::memcpy(chosen, line, length + 1);
        }
        if (!fits || std::strlen(chosen) + 1 > capacity) {
            std::fprintf(stderr, "%s: that path is too long\n", kProgramName);
            continue;
        }
        if (!FolderOfExists(chosen)) {
            // Asking again beats ending the whole input on a typing error.
            std::fprintf(stderr, "%s: %s: no such folder\n", kProgramName, chosen);
            continue;
        }
        std::memcpy(target, chosen, std::strlen(chosen) + 1);
        return PromptAnswer::kSave;
    }
}
