#include "save_prompt.h"

#include <dirent.h>
#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_state.h"
#include "engine_limits.h"
#include "file_names.h"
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
        if (IsControlByte(*p)) return false;
    return true;
}

// The home folder "~" stands for: $HOME, else the password file's.
const char* HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0') return home;
    passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir[0] != '\0' ? entry->pw_dir : nullptr;
}

// Why a path typed at the prompt cannot be used.
enum class TildeResult { kExpanded, kTooLong, kUnknownUser, kNoHome };

// `answer` with a leading "~" or "~USER" replaced by that home folder, into
// `expanded`; `user_length` is the length of the "~USER" part.
TildeResult ExpandTilde(const char* answer, char* expanded, std::size_t capacity,
                        std::size_t& user_length) {
    user_length = 0;
    const char* home = nullptr;
    const char* rest = answer;
    if (answer[0] == '~') {
        rest = std::strchr(answer, '/');
        if (!rest) rest = answer + std::strlen(answer);
        user_length = static_cast<std::size_t>(rest - answer);
        if (user_length == 1) {
            home = HomeFolder();
            if (!home) return TildeResult::kNoHome;
        } else {
            char user[256];
            if (user_length > sizeof user) return TildeResult::kUnknownUser;
            std::memcpy(user, answer + 1, user_length - 1);
            user[user_length - 1] = '\0';
            passwd* entry = getpwnam(user);
            if (!entry) return TildeResult::kUnknownUser;
            home = entry->pw_dir;
        }
    }
    int written = std::snprintf(expanded, capacity, "%s%s", home ? home : "", rest);
    return written >= 0 && static_cast<std::size_t>(written) < capacity ? TildeResult::kExpanded
                                                                        : TildeResult::kTooLong;
}

// Tab's completion: the names in the folder of the word typed that begin
// as it does, a folder's with its '/', and "~" the same home folder the
// save takes. Called with state 0 for the first match, then for the next.
char* CompleteName(const char* text, int state) {
    static DIR* folder = nullptr;
    static std::string typed_folder, name_start;
    if (state == 0) {
        if (folder) Sys().closedir(folder);
        folder = nullptr;
        const char* name = LastComponent(text);
        typed_folder.assign(text, static_cast<std::size_t>(name - text));
        name_start = name;
        if (name == text && text[0] == '~') return nullptr;  // a user name: not completed
        char expanded[kSavedPathCapacity];
        std::size_t user_length = 0;
        if (!typed_folder.empty() && ExpandTilde(typed_folder.c_str(), expanded, sizeof expanded,
                                                 user_length) != TildeResult::kExpanded)
            return nullptr;
        folder = Sys().opendir(typed_folder.empty() ? "." : expanded);
        if (!folder) return nullptr;
    }
    while (folder) {
        dirent* entry = Sys().readdir(folder);
        if (!entry) {
            Sys().closedir(folder);
            folder = nullptr;
            break;
        }
        std::string name = entry->d_name;
        if (IsFolderName(name.c_str()) || name.compare(0, name_start.size(), name_start) != 0)
            continue;
        if (name_start.empty() && name[0] == '.') continue;  // hidden unless asked for
        std::string match = typed_folder + name;
        char expanded[kSavedPathCapacity];
        std::size_t user_length = 0;
        if (ExpandTilde(match.c_str(), expanded, sizeof expanded, user_length) ==
                TildeResult::kExpanded &&
            IsFolder(expanded))
            match += '/';
        return strdup(match.c_str());
    }
    return nullptr;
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
    // The whole line is one path, blanks and all; a completed folder ends in
    // the '/' CompleteName gives it, so nothing is added after a match.
    rl_basic_word_break_characters = "\n";
    rl_completion_entry_function = CompleteName;
    rl_completion_append_character = '\0';
    return true;
}

// The folder `path` would be created in: "" for the current one.
std::string FolderPart(const char* path) {
    return std::string(path, static_cast<std::size_t>(LastComponent(path) - path));
}

// True when `a` and `b` are in the same folder as written (the offered
// path's folder may be one -o makes for the first part saved).
bool SameFolder(const char* a, const char* b) {
    return FolderPart(a) == FolderPart(b);
}

// "korvex-cli: INPUT: PATH: TEXT" on the terminal (without PATH when it is
// null), names in it escaped: the prompt's messages are about the input
// whose part is asked for.
void Say(const char* path, const std::string& text) {
    std::fprintf(terminal, "%s: ", kProgramName);
    WriteShown(terminal, run.input, true);
    std::fputs(": ", terminal);
    if (path) {
        WriteShown(terminal, path, true);
        std::fputs(": ", terminal);
    }
    std::fprintf(terminal, "%s\n", text.c_str());
}

// The reason the system gives for `error`, in parentheses.
std::string Reason(SystemError error) {
    return std::string(" (") + std::strerror(error.code) + ")";
}

// What is said of a path longer than a path may be.
std::string PathTooLong() {
    return "the path is longer than a path may be" + Reason(ErrorOfCode(ENAMETOOLONG));
}

// A path where a part can be saved, from what was typed: "" when it is one,
// else why not (a name in it too long, a folder that does not exist, ...).
std::string Unusable(const char* chosen, const char* offered) {
    if (std::strlen(chosen) + 1 > kPathCapacity) return PathTooLong();
    for (const char* name = chosen; *name != '\0';) {
        const char* end = std::strchr(name, '/');
        std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
        if (length + 1 > kOutputNameCapacity)
            return "a name in the path is longer than a name may be" +
                   Reason(ErrorOfCode(ENAMETOOLONG));
        name += length;
        if (*name == '/') ++name;
    }
    const char* name = LastComponent(chosen);
    if (IsFolderName(name))
        return std::string("'") + name + "' is a folder, not a name for the file";
    if (SameFolder(chosen, offered)) return "";  // -o's folder, made for the first part
    std::string folder = FolderPart(chosen);
    struct stat st;
    if (folder.empty()) return "";
    if (Sys().fstatat(AT_FDCWD, folder.c_str(), &st, 0) != 0)
        return "cannot save in its folder" + Reason(ErrorOfCall("fstatat"));
    if (!S_ISDIR(st.st_mode)) return "cannot save in its folder" + Reason(ErrorOfCode(ENOTDIR));
    return "";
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
    std::fprintf(terminal, ": %s, proposed ", PartTypeName(part_type, run.part_kind));
    WriteShown(terminal, proposal, true);
    std::fputc('\n', terminal);
    static bool hint_given = false;
    if (!hint_given) {
        std::fprintf(terminal,
                     "  Enter saves at the path shown (edit it; Tab completes, ~ is $HOME);\n"
                     "  an empty line (Ctrl-U, Enter) skips this part; %s saves it and all the\n"
                     "  rest unasked; Ctrl-D on an empty line cancels the rest of this file.\n",
                     kSaveAllAnswer);
        hint_given = true;
    }
    std::string offered = target;
    std::string on_line = offered;  // what the next line starts with, as bytes
    for (;;) {
        // Bytes the editor would take as keys are put on the line as the
        // escapes a terminal shows them with, and read back from them.
        bool escaped = !Typeable(on_line.c_str());
        std::vector<char> shown(on_line.size() * 4 + 1);
        if (escaped) {
            EscapeForTerminal(on_line.c_str(), shown.data(), shown.size());
            std::fputs("  (control bytes are shown as escapes such as \\033, and read back)\n",
                       terminal);
            typed_ahead = shown.data();
        } else {
            typed_ahead = on_line.c_str();
        }
        std::fflush(terminal);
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
        std::string typed = line;
        std::free(line);
        if (typed.empty()) return PromptAnswer::kSkip;
        if (typed == kSaveAllAnswer) return PromptAnswer::kSaveAll;  // `target` is the offer
        add_history(typed.c_str());
        std::vector<char> answer(typed.size() + 1);
        if (escaped) {
            UnescapeFromTerminal(typed.c_str(), answer.data(), answer.size());
        } else {
            std::memcpy(answer.data(), typed.c_str(), typed.size() + 1);
        }
        // The offer as it stands (its folder may be -o's, made later).
        if (offered == answer.data()) return PromptAnswer::kSave;
        on_line = answer.data();  // asked again, what was typed is kept

        char expanded[kSavedPathCapacity];
        std::size_t user_length = 0;
        switch (ExpandTilde(answer.data(), expanded, sizeof expanded, user_length)) {
            case TildeResult::kExpanded:
                break;
            case TildeResult::kTooLong:
                Say(nullptr, PathTooLong());
                continue;
            case TildeResult::kUnknownUser:
                Say(std::string(answer.data(), user_length).c_str(), "no such user");
                continue;
            case TildeResult::kNoHome:
                Say("~", "no home folder: HOME is not set and the password file names none");
                continue;
        }
        char chosen[kSavedPathCapacity];
        std::size_t length = std::strlen(expanded);
        if (expanded[length - 1] == '/' || IsFolder(expanded)) {
            // A folder keeps the offered name.
            if (!JoinPath(expanded, LastComponent(offered.c_str()), chosen, sizeof chosen)) {
                Say(nullptr, PathTooLong());
                continue;
            }
        } else {
            std::memcpy(chosen, expanded, length + 1);
        }
        std::string why = Unusable(chosen, offered.c_str());
        if (why.empty() && std::strlen(chosen) + 1 > capacity) why = PathTooLong();
        if (!why.empty()) {
            Say(std::strlen(chosen) < 256 ? chosen : nullptr, why);
            continue;
        }
        std::memcpy(target, chosen, std::strlen(chosen) + 1);
        return PromptAnswer::kSave;
    }
}
