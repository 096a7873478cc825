#include "save_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine.h"
#include "engine_limits.h"
#include "file_names.h"
#include "system_calls.h"

bool JoinPath(const char* folder, const char* name, char* path, std::size_t capacity) {
    std::size_t folder_length = std::strlen(folder);
    std::size_t name_length = std::strlen(name);
    bool separator = folder_length > 0 && folder[folder_length - 1] != '/';
    std::size_t total = folder_length + (separator ? 1 : 0) + name_length;
    if (total + 1 > capacity) return false;
    // The name's copy below brings the terminator.
    std::memmove(path, folder, folder_length);  // NOLINT(bugprone-not-null-terminated-result)
    if (separator) path[folder_length] = '/';
    std::memcpy(path + total - name_length, name, name_length + 1);
    return true;
}

bool AcceptedPath(const char* proposal, const char* output_dir, char* path, std::size_t capacity) {
    const char* name = LastComponent(proposal);
    // The engine never proposes a folder; should it, nothing is saved there.
    if (!IsUsableFileName(name)) return false;
    char folder[kProposalCapacity];
    if (output_dir) {
        if (std::strlen(output_dir) + 1 > sizeof folder) return false;
        std::strcpy(folder, output_dir);
    } else {
        std::size_t folder_length = static_cast<std::size_t>(name - proposal);
        if (folder_length + 1 > sizeof folder) return false;
        std::memcpy(folder, proposal, folder_length);
        folder[folder_length] = '\0';
    }
    return JoinPath(folder, name, path, capacity);
}

TargetChoice SettleTarget(const char* wanted, bool force, OutputMemory& memory, char* path,
                          std::size_t capacity, SystemError& error) {
    std::size_t length = std::strlen(wanted);
    if (length + 1 > capacity) return TargetChoice::kTooLong;
    OutputRules rules = RunOutputRules();
    rules.no_replace = !force;
    char planned[kSavedPathCapacity];
    std::size_t room = capacity < sizeof planned ? capacity : sizeof planned;
    if (!OutputPlanName(wanted, rules, memory, planned, room, error)) {
        // Every name taken, or none that fits, is the plan's own answer; a
        // call that failed is the folder's.
        bool names = error.call == nullptr &&
                     (error.code == EEXIST || error.code == ENAMETOOLONG || error.code == EISDIR);
        return names ? TargetChoice::kNoFreeName : TargetChoice::kCannotLook;
    }
    bool renamed = std::strcmp(planned, wanted) != 0;
    std::memmove(path, planned, std::strlen(planned) + 1);
    return renamed ? TargetChoice::kRenamed : TargetChoice::kAsWanted;
}

bool IsFolder(const char* path) {
    struct stat st;
    return Sys().fstatat(AT_FDCWD, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Flushes the folder that holds `path` (a folder just made in it).
SystemError SyncParentOf(const char* path, std::size_t length) {
    char parent[kPathCapacity];
    std::size_t end = length;
    while (end > 0 && path[end - 1] != '/') --end;
    while (end > 1 && path[end - 1] == '/') --end;  // "a//b": "a"; "/b": "/"
    if (end == 0) {
        parent[0] = '.';
        end = 1;
    } else {
        std::memcpy(parent, path, end);
    }
    parent[end] = '\0';
    int fd = RetryOnEintr([&parent] {
        return Sys().openat(AT_FDCWD, parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    });
    if (fd < 0) return ErrorOfCall("openat");
    SystemError error = kNoError;
    if (RetryOnEintr([fd] { return Sys().fsync(fd); }) != 0) error = ErrorOfCall("fsync");
    return FirstFailure(error, CloseFile(fd));
}

}  // namespace

SystemError MakeFolders(const char* folder, bool sync) {
    char prefix[kPathCapacity];
    std::size_t length = std::strlen(folder);
    if (length + 1 > sizeof prefix) return ErrorOfCode(ENAMETOOLONG);
    std::memcpy(prefix, folder, length + 1);
    // Each prefix that ends before a '/' (and the whole path) in turn.
    for (std::size_t i = 1; i <= length; ++i) {
        if (i < length && prefix[i] != '/') continue;
        if (prefix[i - 1] == '/') continue;  // "a//b" and a trailing '/'
        char saved = prefix[i];
        prefix[i] = '\0';
        bool made = Sys().mkdirat(AT_FDCWD, prefix, 0777) == 0;
        if (!made && errno != EEXIST) return ErrorOfCall("mkdirat");
        // What stands there is looked at as itself: a dangling link or a
        // loop of links is reported as that, not as "not a folder".
        struct stat st;
        if (Sys().fstatat(AT_FDCWD, prefix, &st, 0) != 0) return ErrorOfCall("stat");
        if (!S_ISDIR(st.st_mode)) return ErrorOfCode(ENOTDIR);
        // Its new entry on stable storage, with --sync, before a part is.
        if (made && sync) {
            SystemError synced = SyncParentOf(prefix, i);
            if (Failed(synced)) return synced;
        }
        prefix[i] = saved;
    }
    return kNoError;
}
