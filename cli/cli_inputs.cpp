#include "cli_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "file_names.h"
#include "output_file.h"
#include "part_index.h"
#include "part_report.h"
#include "save_target.h"
#include "system_calls.h"

namespace {

// The copy of a stream goes through this buffer, whatever its length.
constexpr std::size_t kSpoolBufferSize = 1 << 16;

bool Stopped() {
    return interrupted_by != 0 || run.stop_all;
}

// Runs the engine over one input: the file at `engine_name`, or, when
// `fd` >= 0, the regular file open there (named `engine_name` to the
// engine; with `opened`, its status, the descriptor opened from that path
// as the engine opens it). `shown` is the input as the user named it;
// `walked`, that it was found in a folder read with --recursive.
void RunOneInput(const char* shown, const char* engine_name, int fd, bool walked,
                 const struct stat* opened = nullptr) {
    if (app.busy) {
        if (fd >= 0) Sys().close(fd);
        ReportError(shown, "the previous input is still open", kNoError);
        run.stop_all = true;
        return;
    }
    ResetForNewFile();
    run.input = shown;
    run.engine_name = engine_name;
    run.input_walked = walked;
    run.part_index = 0;
    run.part_open = false;
    run.part_asked = false;
    if (fd >= 0 && opened != nullptr) {
        RunOpenedFile(fd, engine_name, *opened);
    } else if (fd >= 0) {
        RunOpenFile(fd, engine_name);
    } else {
        RunFile(engine_name);
    }
    run.part_open = false;
}

// A copy of everything `from` gives, in an unnamed temporary file, at
// offset 0; or why it cannot be made (with `reading` telling whether
// reading `from` failed rather than the copy).
ErrorOr<int> SpoolToTemporaryFile(int from, bool& reading) {
    reading = false;
    ErrorOr<int> spool = OpenUnnamedTemporaryFile();
    if (Failed(spool.error)) return spool;
    int fd = spool.value;
    static char buffer[kSpoolBufferSize];
    for (;;) {
        ssize_t got = Sys().read(from, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR && !interrupted_by) continue;
            SystemError error = ErrorOfCall("read");
            CloseFile(fd);
            reading = true;
            return {-1, error};
        }
        SystemError error = WriteAll(fd, buffer, static_cast<std::size_t>(got));
        if (Failed(error)) {
            CloseFile(fd);
            return {-1, error};
        }
    }
    if (Sys().lseek(fd, 0, SEEK_SET) != 0) {
        SystemError error = ErrorOfCall("lseek");
        CloseFile(fd);
        return {-1, error};
    }
    return {fd, kNoError};
}

// An input read as a stream from `fd` (which stays open): `shown` as named
// on the command line, its parts proposed under `base_name`.
void RunStream(int fd, const char* shown, const char* base_name) {
    struct stat st;
    if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Sys().lseek(fd, 0, SEEK_CUR) == 0) {
        // Already a file the engine can read twice.
        int copy = Sys().fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0) {
            RunOneInput(shown, base_name, copy, false);
            return;
        }
    }
    bool reading = false;
    ErrorOr<int> spool = SpoolToTemporaryFile(fd, reading);
    if (Failed(spool.error)) {
        if (interrupted_by) return;
        if (reading) {
            ReportEngineMessage(IDS_INPUT_READ_FAILED, shown, spool.error);
        } else {
            ReportError(shown, "cannot copy the input into a temporary file", spool.error);
        }
        return;
    }
    RunOneInput(shown, base_name, spool.value, false);
}

void WalkFolder(const std::string& folder);

// stat of `path`, or lstat with `follow_links` false, through the table.
int LookAt(const char* path, struct stat& st, bool follow_links = true) {
    return Sys().fstatat(AT_FDCWD, path, &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

// True when `path` is the file or folder `other` names (links followed).
bool SameFile(const char* path, const char* other) {
    struct stat a, b;
    return other && LookAt(path, a) == 0 && LookAt(other, b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// What korvex-cli itself writes is never read as input: the -o folder
// (which may be made while the walk goes on) and the index, wherever they
// are in a walked tree. `st` is what stat said of `path`.
bool IsOwnOutput(const char* path, const struct stat& st) {
    return IndexIs(st) || (S_ISDIR(st.st_mode) && SameFile(path, options.output_dir));
}

// True when the current folder is `folder` or lies below it: the parts of a
// walk without -o would then land in the tree being read.
bool CurrentFolderIsInside(const char* folder) {
    struct stat target, here;
    if (LookAt(folder, target) != 0) return false;
    std::string up = ".";
    for (int depth = 0; depth < 4096; ++depth) {
        if (LookAt(up.c_str(), here) != 0) return false;
        if (here.st_dev == target.st_dev && here.st_ino == target.st_ino) return true;
        struct stat parent;
        std::string next = up + "/..";
        if (LookAt(next.c_str(), parent) != 0) return false;
        if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) return false;  // the root
        up = next;
    }
    return false;
}

// Walks a folder the user named or the walk met, unless it is korvex-cli's
// own output; refuses one that holds the current folder when there is no
// -o, since its parts would then be saved inside the tree being read.
void WalkUnlessOwn(const std::string& path, const struct stat& st, bool on_command_line) {
    if (on_command_line && !options.output_dir && CurrentFolderIsInside(path.c_str())) {
        ReportError(path.c_str(),
                    "the current folder is inside this folder, so its parts would be saved "
                    "into it; choose another folder with -o",
                    kNoError);
        return;
    }
    if (IsOwnOutput(path.c_str(), st)) return;
    WalkFolder(path);
}

// One path met on the command line (`on_command_line`) or in a folder, by
// what a look at the path finds there.
void RunPathByStatus(const std::string& path, bool on_command_line) {
    struct stat st;
    // Links are followed where the user named them, never inside a folder.
    int looked = LookAt(path.c_str(), st, on_command_line);
    if (looked != 0) {
        // The engine says why, in its own words.
        RunOneInput(path.c_str(), path.c_str(), -1, !on_command_line);
        return;
    }
    if (S_ISDIR(st.st_mode) && options.recursive) {
        WalkUnlessOwn(path, st, on_command_line);
    } else if (!on_command_line && IsOwnOutput(path.c_str(), st)) {
        // The index, met in a walked folder.
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {  // NOLINT(bugprone-branch-clone)
        // (A device, below, is run the same way, but only after the FIFO case.)
        RunOneInput(path.c_str(), path.c_str(), -1, !on_command_line);
    } else if (on_command_line && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        // Named on purpose: waits for a writer, as reading a FIFO does.
        int fd = Sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
        if (fd < 0) {
            if (!interrupted_by)
                ReportEngineMessage(IDS_INPUT_OPEN_FAILED, path.c_str(), ErrorOfCall("open"));
            return;
        }
        RunStream(fd, path.c_str(), LastComponent(path.c_str()));
        Sys().close(fd);
    } else if (on_command_line) {
        // A device: the engine refuses it and says why.
        RunOneInput(path.c_str(), path.c_str(), -1, false);
    }
    // Anything else inside a folder is not a message: skipped.
}

// A FIFO named on purpose, opened not to wait: it is read as reading it
// waits, from the moment a writer has written or come and gone.
void RunNamedFifo(int fd, const std::string& path) {
    pollfd ready{fd, POLLIN, 0};
    while (Sys().poll(&ready, 1, -1) < 0) {
        if (errno == EINTR && !interrupted_by) continue;
        // A signal that ends the run is told by the run's end; any other
        // failure here, with its reason.
        if (errno != EINTR)
            ReportEngineMessage(IDS_INPUT_OPEN_FAILED, path.c_str(), ErrorOfCall("poll"));
        Sys().close(fd);
        return;
    }
    int flags = Sys().fcntl(fd, F_GETFL, 0);
    if (flags >= 0) Sys().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    RunStream(fd, path.c_str(), LastComponent(path.c_str()));
    Sys().close(fd);
}

void RunPath(const std::string& path, bool on_command_line) {
    if (!on_command_line) {
        RunPathByStatus(path, false);
        return;
    }
    // A path the user named is opened at once, the way the engine opens it
    // (not waiting, so that a FIFO without a writer cannot hang the open),
    // and one look at the descriptor tells what it is: the engine takes the
    // descriptor and that look over, with no look at the path before.
    int fd = Sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    struct stat st;
    if (fd < 0 || Sys().fstat(fd, &st) != 0) {
        // (A socket cannot be opened.) The look at the path says what it is.
        if (fd >= 0) Sys().close(fd);
        RunPathByStatus(path, true);
        return;
    }
    if (S_ISDIR(st.st_mode) && options.recursive) {
        Sys().close(fd);
        WalkUnlessOwn(path, st, true);
    } else if (S_ISFIFO(st.st_mode)) {
        RunNamedFifo(fd, path);
    } else {
        // A message; or a folder or a device, which the engine refuses in
        // its own words.
        RunOneInput(path.c_str(), path.c_str(), fd, false, &st);
    }
}

// The names in `folder` but "." and "..", in the order read: no failure,
// or that of the call that could not open or read it to the end.
SystemError ReadFolderNames(const std::string& folder, std::vector<std::string>& names) {
    DIR* dir = Sys().opendir(folder.c_str());
    if (!dir) return ErrorOfCall("opendir");
    SystemError error = kNoError;
    for (;;) {
        errno = 0;
        const dirent* entry = Sys().readdir(dir);
        if (!entry) {
            if (errno != 0) error = ErrorOfCall("readdir");
            break;
        }
        if (IsFolderName(entry->d_name)) continue;
        names.emplace_back(entry->d_name);
    }
    Sys().closedir(dir);
    return error;
}

void WalkFolder(const std::string& folder) {
    std::vector<std::string> names;
    SystemError error = ReadFolderNames(folder, names);
    if (Failed(error)) {
        // A folder read only in part is not walked as if it were whole.
        ReportEngineMessage(IDS_INPUT_OPEN_FAILED, folder.c_str(), error);
        return;
    }
    std::sort(names.begin(), names.end());
    std::string prefix = folder;
    if (prefix.back() != '/') prefix += '/';
    for (const std::string& name : names) {
        if (Stopped()) return;
        RunPath(prefix + name, false);
    }
}

// Every input of the run, by identity, for --force never to replace one.
std::vector<FileIdentity> every_input;

void NoteInput(const struct stat& st) {
    every_input.push_back(
        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
}

// Notes the files RunPath would read at `path`, the same way it finds them.
void NoteInputsAt(const std::string& path, bool on_command_line) {
    struct stat st;
    int looked = LookAt(path.c_str(), st, on_command_line);
    if (looked != 0) return;
    if (!S_ISDIR(st.st_mode) || !options.recursive) {
        if (S_ISREG(st.st_mode)) NoteInput(st);
        return;
    }
    std::vector<std::string> names;
    if (Failed(ReadFolderNames(path, names))) return;
    std::string prefix = path.back() == '/' ? path : path + '/';
    for (const std::string& name : names) NoteInputsAt(prefix + name, false);
}

}  // namespace

void KeepEveryInput() {
    every_input.clear();
    for (int i = 0; i < options.file_count; ++i) {
        struct stat st;
        if (std::strcmp(options.files[i], "-") == 0) {
            if (Sys().fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) NoteInput(st);
            continue;
        }
        NoteInputsAt(options.files[i], true);
    }
    SortFileIdentities(every_input.data(), every_input.size());
    app.keep_files = every_input.data();
    app.keep_file_count = every_input.size();
}

void RunOperand(const char* operand) {
    if (Stopped()) return;
    if (std::strcmp(operand, "-") == 0) {
        RunStream(STDIN_FILENO, operand, "stdin");
        return;
    }
    RunPath(operand, true);
}
