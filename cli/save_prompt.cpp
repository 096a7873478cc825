#include "save_prompt.h"

#include <editline/readline.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine_limits.h"
#include "part_report.h"
#include "save_target.h"
#include "shown_text.h"
#include "system_calls.h"

namespace {

// The controlling terminal, where the prompt is shown and answered, also
// when standard error goes to a file.
std::FILE* terminal = nullptr;

// The offered path, handed to the line editor as if typed, so that it
// stands on the line to be edited; then the keys come from the terminal.
const char* typed_ahead = "";

// The answer that saves this part and every later one unasked.
constexpr char kSaveAllAnswer[] = "!";

// One byte from the terminal, waiting in ppoll with the interrupt signals
// let through only there, so that one arriving just before the wait still
// ends it. -1 on an interrupt or when the terminal is gone.
int ReadTerminalByte(int fd) {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal_number : kInterruptSignals) sigaddset(&interrupts, signal_number);
    for (;;) {
        sigprocmask(SIG_BLOCK, &interrupts, &previous);
        int ready = 0;
        if (!interrupted_by) {
            pollfd input{fd, POLLIN, 0};
            ready = ppoll(&input, 1, nullptr, &previous);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (interrupted_by) return -1;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        unsigned char byte;
        ssize_t got = Sys().read(fd, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && errno == EINTR) continue;
        return -1;
    }
}

// The next byte of the typed-ahead text, else of the terminal.
int NextByte(int fd) {
    if (*typed_ahead != '\0') return static_cast<unsigned char>(*typed_ahead++);
    return ReadTerminalByte(fd);
}

// The next character for the line editor, which takes one character per
// call: a UTF-8 sequence is read whole and given as its code point (a byte
// that starts none is given as itself). EOF on an interrupt.
int ReadKey(std::FILE* from) {
    int fd = fileno(from);
    int lead = NextByte(fd);
    if (lead < 0xC2 || lead > 0xF4) return lead < 0 ? EOF : lead;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    int code = lead & (0x3F >> more);
    for (int i = 0; i < more; ++i) {
        int next = NextByte(fd);
        if (next < 0) return EOF;
        if ((next & 0xC0) != 0x80) return lead;  // not UTF-8 after all
        code = code << 6 | (next & 0x3F);
    }
    return code;
}

// True when `text` can be typed ahead: no control character in it that
// the editor would take as a command.
bool Typeable(const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

// Sets up the line editor on the terminal once. False when there is no
// terminal to ask on.
bool OpenTerminal() {
    if (terminal) return true;
    terminal = std::fopen("/dev/tty", "r+e");
    if (!terminal) return false;
    // The terminal's characters, for the editor to show what is typed.
    std::setlocale(LC_CTYPE, "");
    rl_readline_name = kProgramName;
    rl_instream = terminal;
    rl_outstream = terminal;
    rl_catch_signals = 0;
    rl_getc_function = ReadKey;
    // A completed folder name is left as it is: Enter then saves into it.
    rl_completion_append_character = '\0';
    return true;
}

// `answer` with a leading "~" or "~USER" replaced by that home folder, into
// `expanded`. False when it does not fit or the user is unknown.
bool ExpandTilde(const char* answer, char* expanded, std::size_t capacity) {
    if (answer[0] != '~') {
        if (std::strlen(answer) + 1 > capacity) return false;
        std::strcpy(expanded, answer);
        return true;
    }
    const char* rest = std::strchr(answer, '/');
    if (!rest) rest = answer + std::strlen(answer);
    const char* home = nullptr;
    if (rest == answer + 1) {
        home = std::getenv("HOME");
    } else {
        char user[256];
        std::size_t length = static_cast<std::size_t>(rest - answer - 1);
        if (length + 1 > sizeof user) return false;
        std::memcpy(user, answer + 1, length);
        user[length] = '\0';
        if (passwd* entry = getpwnam(user)) home = entry->pw_dir;
    }
    if (!home) return false;
    int written = std::snprintf(expanded, capacity, "%s%s", home, rest);
    return written >= 0 && static_cast<std::size_t>(written) < capacity;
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

// True when `a` and `b` are in the same folder as written (the offered
// path's folder may be one -o makes for the first part saved).
bool SameFolder(const char* a, const char* b) {
    std::size_t a_length = static_cast<std::size_t>(LastComponent(a) - a);
    std::size_t b_length = static_cast<std::size_t>(LastComponent(b) - b);
    return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

// "korvex-cli: TEXT" on the terminal, names in it escaped.
void Say(const char* before, const char* name, const char* after) {
    std::fprintf(terminal, "%s: %s", kProgramName, before);
    WriteShown(terminal, name, true);
    std::fprintf(terminal, "%s\n", after);
}

}  // namespace

bool PromptAvailable() {
    return OpenTerminal();
}

PromptAnswer PromptForPath(int part_type, const char* proposal, char* target,
                           std::size_t capacity) {
    if (!OpenTerminal()) return PromptAnswer::kCancel;
    std::fflush(stdout);
    std::fflush(stderr);
    std::fprintf(terminal, "%s: part %d of ", kProgramName, run.part_index);
    WriteShown(terminal, run.input, true);
    std::fprintf(terminal, ": %s, proposed ", PartTypeName(part_type));
    WriteShown(terminal, proposal, true);
    std::fputc('\n', terminal);
    static bool hint_given = false;
    if (!hint_given) {
        std::fprintf(terminal,
                     "  Enter saves at the path shown (edit it; Tab completes);\n"
                     "  an empty line (Ctrl-U, Enter) skips this part; %s saves it and all the\n"
                     "  rest unasked; Ctrl-D on an empty line cancels the rest of this file.\n",
                     kSaveAllAnswer);
        hint_given = true;
    }
    char offered[kSavedPathCapacity];
    std::memcpy(offered, target, std::strlen(target) + 1);
    char retry[kSavedPathCapacity] = "";
    const char* start_with = offered;
    for (;;) {
        std::fflush(terminal);
        // An offer the editor could not show as typed is shown above it,
        // and an empty line then takes it.
        bool offer_apart = !Typeable(start_with);
        if (offer_apart) {
            Say("offered: ", start_with, " (Enter takes it)");
        } else {
            typed_ahead = start_with;
        }
        char* line = readline("Save as: ");
        typed_ahead = "";
        if (line && interrupted_by) {
            // An interrupt ends the line as if Enter were pressed.
            std::free(line);
            line = nullptr;
        }
        if (!line) {
            // Start the next output on a line of its own.
            std::fputc('\n', terminal);
            std::fflush(terminal);
            return PromptAnswer::kCancel;
        }
        if (line[0] == '\0') {
            std::free(line);
            if (!offer_apart) return PromptAnswer::kSkip;
            std::memcpy(target, start_with, std::strlen(start_with) + 1);
            return PromptAnswer::kSave;
        }
        if (std::strcmp(line, kSaveAllAnswer) == 0) {
            std::free(line);
            return PromptAnswer::kSaveAll;  // `target` is still the offered path
        }
        add_history(line);
        if (std::strcmp(line, offered) == 0) {
            // The offer as it stands (its folder may be -o's, made later).
            std::free(line);
            return PromptAnswer::kSave;
        }
        char expanded[kSavedPathCapacity];
        bool fits = ExpandTilde(line, expanded, sizeof expanded);
        std::free(line);
        char chosen[kSavedPathCapacity];
        if (fits) {
            std::size_t length = std::strlen(expanded);
            if (expanded[length - 1] == '/' || IsFolder(expanded)) {
                fits = JoinPath(expanded, LastComponent(offered), chosen, sizeof chosen);
            } else {
                std::memcpy(chosen, expanded, length + 1);
            }
        }
        if (!fits || std::strlen(chosen) + 1 > capacity) {
            Say("", "that path is too long, or names an unknown user", "");
            start_with = "";
            continue;
        }
        if (!FolderOfExists(chosen) && !SameFolder(chosen, offered)) {
            // Asking again beats ending the whole input on a typing error.
            Say("", chosen, ": no such folder");
            std::memcpy(retry, chosen, std::strlen(chosen) + 1);
            start_with = retry;
            continue;
        }
        std::memcpy(target, chosen, std::strlen(chosen) + 1);
        return PromptAnswer::kSave;
    }
}
