#include "cli_inputs.h"

#include <dirent.h>
#include <fcntl.h>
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
#include "output_file.h"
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
// engine). `shown` is the input as the user named it; `walked`, that it was
// found in a folder read with --recursive.
void RunOneInput(const char* shown, const char* engine_name, int fd, bool walked) {
    if (app.busy) {
        if (fd >= 0) close(fd);
        ReportError(shown, "the previous input is still open", 0);
        run.stop_all = true;
        return;
    }
    ResetForNewFile();
    run.input = shown;
    run.input_walked = walked;
    run.part_index = 0;
    run.part_open = false;
    run.part_asked = false;
    if (fd >= 0) {
        RunOpenFile(fd, engine_name);
    } else {
        RunFile(engine_name);
    }
    run.part_open = false;
}

// A copy of everything `from` gives, in an unnamed temporary file, at
// offset 0; -1 with errno set (and `reading` telling whether reading `from`
// failed rather than the copy) when it cannot be made.
int SpoolToTemporaryFile(int from, bool& reading) {
    reading = false;
    const char* folder = std::getenv("TMPDIR");
    if (!folder || folder[0] == '\0') folder = "/tmp";
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string pattern = std::string(folder) + "/korvex-cli-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) unlink(pattern.c_str());
    }
    if (fd < 0) return -1;
    static char buffer[kSpoolBufferSize];
    for (;;) {
        ssize_t got = Sys().read(from, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR && !interrupted_by) continue;
            int error = errno;
            CloseFile(fd);
            reading = true;
            errno = error;
            return -1;
        }
        int error = WriteAll(fd, buffer, static_cast<std::size_t>(got));
        if (error != 0) {
            CloseFile(fd);
            errno = error;
            return -1;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// An input read as a stream from `fd` (which stays open): `shown` as named
// on the command line, its parts proposed under `base_name`.
void RunStream(int fd, const char* shown, const char* base_name) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0) {
        // Already a file the engine can read twice.
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0) {
            RunOneInput(shown, base_name, copy, false);
            return;
        }
    }
    bool reading = false;
    int spool = SpoolToTemporaryFile(fd, reading);
    if (spool < 0) {
        if (interrupted_by) return;
        if (reading) {
            ReportEngineMessage(IDS_INPUT_READ_FAILED, shown, errno);
        } else {
            ReportError(shown, "cannot copy the input into a temporary file", errno);
        }
        return;
    }
    RunOneInput(shown, base_name, spool, false);
}

void WalkFolder(const std::string& folder);

// One path met on the command line (`on_command_line`) or in a folder.
void RunPath(const std::string& path, bool on_command_line) {
    struct stat st;
    // Links are followed where the user named them, never inside a folder.
    int looked = on_command_line ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (looked != 0) {
        // The engine says why, in its own words.
        RunOneInput(path.c_str(), path.c_str(), -1, !on_command_line);
        return;
    }
    if (S_ISDIR(st.st_mode) && options.recursive) {
        WalkFolder(path);
    } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {  // NOLINT(bugprone-branch-clone)
        // (A device, below, is run the same way, but only after the FIFO case.)
        RunOneInput(path.c_str(), path.c_str(), -1, !on_command_line);
    } else if (on_command_line && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        // Named on purpose: waits for a writer, as reading a FIFO does.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            if (!interrupted_by) ReportEngineMessage(IDS_INPUT_OPEN_FAILED, path.c_str(), errno);
            return;
        }
        RunStream(fd, path.c_str(), LastComponent(path.c_str()));
        close(fd);
    } else if (on_command_line) {
        // A device: the engine refuses it and says why.
        RunOneInput(path.c_str(), path.c_str(), -1, false);
    }
    // Anything else inside a folder is not a message: skipped.
}

void WalkFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        ReportEngineMessage(IDS_INPUT_OPEN_FAILED, folder.c_str(), errno);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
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
    int looked = on_command_line ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (looked != 0) return;
    if (!S_ISDIR(st.st_mode) || !options.recursive) {
        if (S_ISREG(st.st_mode)) NoteInput(st);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::string prefix = path.back() == '/' ? path : path + '/';
    for (const std::string& name : names) NoteInputsAt(prefix + name, false);
}

}  // namespace

void KeepEveryInput() {
    every_input.clear();
    for (int i = 0; i < options.file_count; ++i) {
        struct stat st;
        if (std::strcmp(options.files[i], "-") == 0) {
            if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) NoteInput(st);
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
