#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "write_behind.h"

namespace {

// The buffers are the writer thread's (write_behind.h).
static_assert(kWriteBehindSlack >= kOutputSlack);
std::size_t output_block_size = kOutputBlockSize;

constexpr char kTempPrefix[] = ".korvex-";

// Enough tries for any real folder; a folder holding them all is refused
// rather than searched forever.
constexpr std::uint32_t kMaxFreeNameTries = 100000;

int SystemOpenat(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}
int SystemRenameat2(int from_folder, const char* from, int to_folder, const char* to,
                    unsigned flags) {
    return ::renameat2(from_folder, from, to_folder, to, flags);
}
ssize_t SystemWrite(int fd, const void* data, std::size_t length) {
    return ::write(fd, data, length);
}

constexpr OutputSystemCalls kSystemCalls = {SystemOpenat, ::linkat,    SystemRenameat2,
                                            ::unlinkat,   SystemWrite, ::fsync};
const OutputSystemCalls* sys = &kSystemCalls;

// linkat with AT_EMPTY_PATH needs a capability on older kernels; once it has
// been refused, unnamed files are named through /proc/self/fd alone.
bool empty_path_refused = false;

bool CopyWhole(char* buffer, std::size_t capacity, const char* text, std::size_t length) {
    if (length + 1 > capacity) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

bool Fail(OutputFile& out, int error) {
    out.os_error = error;
    return false;
}

// `path` split after its last '/': the folder (with the '/', "" for none)
// and the name. False (with errno) when there is no usable name.
bool SplitTarget(const char* path, char* folder, std::size_t folder_capacity, char* name,
                 int* error) {
    const char* slash = std::strrchr(path, '/');
    std::size_t folder_length = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
    const char* leaf = path + folder_length;
    std::size_t leaf_length = std::strlen(leaf);
    if (leaf_length == 0 || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) {
        *error = EISDIR;
        return false;
    }
    if (!CopyWhole(folder, folder_capacity, path, folder_length) ||
        !CopyWhole(name, kOutputNameCapacity, leaf, leaf_length)) {
        *error = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Opens the folder to work in. Read access is only needed to flush the
// folder itself; without it a path descriptor serves for everything else.
int OpenFolder(const char* folder) {
    const char* where = folder[0] ? folder : ".";
    int fd = open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// A hidden name for the part's file, unlikely to be in use.
void MakeTempName(char* name, std::size_t capacity, unsigned attempt) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                         static_cast<std::uint64_t>(getpid()) << 20 ^ attempt;
    char random[7];
    for (int i = 0; i < 6; ++i) {
        random[i] = kDigits[seed % 62];
        seed /= 62;
    }
    random[6] = '\0';
    std::snprintf(name, capacity, "%s%s", kTempPrefix, random);
}

bool CreateHiddenFile(OutputFile& out) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        MakeTempName(out.temp_name, sizeof out.temp_name, attempt);
        int fd = sys->openat(out.folder_fd, out.temp_name,
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.method = kOutputHidden;
            return true;
        }
        if (errno != EEXIST) return Fail(out, errno);
    }
    return Fail(out, EEXIST);
}

// NAME-N.EXT: the number goes before the last dot of the name, unless that
// dot starts it (".profile" becomes ".profile-1"). A name that would grow
// too long loses characters of its stem, never of its extension, and never
// half a UTF-8 character. N 0 is the name itself.
bool Candidate(const char* name, std::uint32_t n, char* candidate) {
    std::size_t length = std::strlen(name);
    if (n == 0) return CopyWhole(candidate, kOutputNameCapacity, name, length);
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name) dot = name + length;
    std::size_t stem = static_cast<std::size_t>(dot - name);
    std::size_t ext = length - stem;
    char suffix[16];
    std::size_t suffix_length =
        static_cast<std::size_t>(std::snprintf(suffix, sizeof suffix, "-%u", n));
    std::size_t room = kOutputNameCapacity - 1;
    if (suffix_length + ext + 1 > room) return false;
    if (stem + suffix_length + ext > room) {
        stem = room - suffix_length - ext;
        while (stem > 0 && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
        if (stem == 0) return false;
    }
    std::memcpy(candidate, name, stem);
    std::memcpy(candidate + stem, suffix, suffix_length);
    std::memcpy(candidate + stem + suffix_length, dot, ext + 1);
    return true;
}

std::uint64_t NameKey(std::uint64_t dev, std::uint64_t ino, const char* folder, const char* name) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](const void* data, std::size_t length) {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    mix(&dev, sizeof dev);
    mix(&ino, sizeof ino);
    mix(folder, std::strlen(folder) + 1);
    mix(name, std::strlen(name) + 1);
    return hash == 0 ? 1 : hash;
}

constexpr std::size_t kProbe = 8;

std::uint32_t RecalledStart(const OutputMemory& memory, std::uint64_t key) {
    for (std::size_t i = 0; i < kProbe; ++i) {
        std::size_t slot = (key + i) % kFreeNameSlots;
        if (memory.name_key[slot] == key) return memory.name_next[slot];
        if (memory.name_key[slot] == 0) break;
    }
    return 0;
}

void Remember(OutputMemory& memory, std::uint64_t key, std::uint32_t next) {
    std::size_t chosen = key % kFreeNameSlots;
    for (std::size_t i = 0; i < kProbe; ++i) {
        std::size_t slot = (key + i) % kFreeNameSlots;
        if (memory.name_key[slot] == key || memory.name_key[slot] == 0) {
            chosen = slot;
            break;
        }
    }
    memory.name_key[chosen] = key;
    memory.name_next[chosen] = next;
}

std::uint64_t FileKey(std::uint64_t dev, std::uint64_t ino) {
    std::uint64_t key = (dev * 0x9E3779B97F4A7C15ull) ^ (ino + 0x632BE59BD9B4E019ull);
    key ^= key >> 29;
    return key == 0 ? 1 : key;
}

constexpr std::uint32_t kWrittenFull = kWrittenSlots / 4 * 3;

void RememberWritten(OutputMemory& memory, std::uint64_t dev, std::uint64_t ino) {
    if (memory.written_count >= kWrittenFull) return;
    std::uint64_t key = FileKey(dev, ino);
    for (std::size_t i = 0;; ++i) {
        std::size_t slot = (key + i) % kWrittenSlots;
        if (memory.written_key[slot] == key) return;
        if (memory.written_key[slot] == 0) {
            memory.written_key[slot] = key;
            ++memory.written_count;
            return;
        }
    }
}

bool Written(const OutputMemory& memory, std::uint64_t dev, std::uint64_t ino) {
    // A full table cannot tell: every file counts as the run's own.
    if (memory.written_count >= kWrittenFull) return true;
    std::uint64_t key = FileKey(dev, ino);
    for (std::size_t i = 0;; ++i) {
        std::size_t slot = (key + i) % kWrittenSlots;
        if (memory.written_key[slot] == key) return true;
        if (memory.written_key[slot] == 0) return false;
    }
}

bool ProtectsRunFiles(const OutputRules& rules) {
    return rules.replace_before_sec != 0 || rules.replace_before_nsec != 0;
}

// Whether the entry `st` at the wanted name may be replaced under `rules`.
bool Replaceable(const struct stat& st, const OutputRules& rules, const OutputMemory& memory) {
    if (rules.no_replace) return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (rules.keep_set && st.st_dev == rules.keep_dev && st.st_ino == rules.keep_ino) return false;
    if (ProtectsRunFiles(rules)) {
        if (Written(memory, st.st_dev, st.st_ino)) return false;
        if (st.st_ctim.tv_sec > rules.replace_before_sec) return false;
        if (st.st_ctim.tv_sec == rules.replace_before_sec &&
            st.st_ctim.tv_nsec >= rules.replace_before_nsec)
            return false;
    }
    return true;
}

// Names the unnamed file `fd` as `name` in `folder`; fails with EEXIST when
// something stands there.
int LinkUnnamed(int fd, int folder, const char* name) {
    if (!empty_path_refused) {
        if (sys->linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT) return errno;
        empty_path_refused = true;
    }
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (sys->linkat(AT_FDCWD, proc_path, folder, name, AT_SYMLINK_FOLLOW) == 0) {
        empty_path_refused = true;
        return 0;
    }
    return errno;
}

// Puts the part under `name` if nothing stands there: 0, EEXIST when
// something does, another errno on failure. May move the part from a hidden
// name to a reservation when the file system can do nothing better.
int PlaceUnder(OutputFile& out, const char* name) {
    int folder = out.folder_fd;
    if (out.method == kOutputUnnamed) return LinkUnnamed(out.fd, folder, name);
    if (out.method == kOutputHidden) {
        if (sys->renameat2(folder, out.temp_name, folder, name, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        // No no-replace rename here: a hard link fails when the name exists.
        if (sys->linkat(folder, out.temp_name, folder, name, 0) == 0) {
            sys->unlinkat(folder, out.temp_name, 0);
            out.temp_name[0] = '\0';
            return 0;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return errno;
        out.method = kOutputReserved;
    }
    // Neither: the name is reserved by creating it exclusively, and the part
    // renamed onto its own reservation.
    int reservation =
        sys->openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (reservation < 0) return errno;
    close(reservation);
    if (sys->renameat2(folder, out.temp_name, folder, name, 0) != 0) {
        int error = errno;
        sys->unlinkat(folder, name, 0);
        return error;
    }
    out.temp_name[0] = '\0';
    return 0;
}

// Replaces what stands at `name` with the part.
int ReplaceAt(OutputFile& out, const char* name) {
    int folder = out.folder_fd;
    if (out.method == kOutputUnnamed) {
        // Name it under a hidden name first, then rename that over.
        int error = EEXIST;
        for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            MakeTempName(out.temp_name, sizeof out.temp_name, attempt);
            error = LinkUnnamed(out.fd, folder, out.temp_name);
        }
        if (error != 0) {
            out.temp_name[0] = '\0';
            return error;
        }
    }
    if (sys->renameat2(folder, out.temp_name, folder, name, 0) != 0) {
        int error = errno;
        sys->unlinkat(folder, out.temp_name, 0);
        out.temp_name[0] = '\0';
        return error;
    }
    out.temp_name[0] = '\0';
    return 0;
}

void CloseAll(OutputFile& out) {
    // The writer must be done with the descriptor before it is closed.
    if (out.fd >= 0 && !out.discard) WriteBehindCancel();
    if (out.fd >= 0) close(out.fd);
    if (out.temp_name[0] != '\0') sys->unlinkat(out.folder_fd, out.temp_name, 0);
    if (out.folder_fd >= 0) close(out.folder_fd);
    out.fd = out.folder_fd = -1;
    out.temp_name[0] = '\0';
    out.is_open = 0;
    out.fill = 0;
}

// final_path = the folder as given and `name`; when the folder was moved
// away from that path meanwhile, the folder where it is now, so that the
// reported path is where the part really is.
void SetFinalPath(OutputFile& out, const char* name) {
    struct stat st;
    const char* where = out.folder[0] ? out.folder : ".";
    char moved[kPathCapacity];
    const char* folder = out.folder;
    if (stat(where, &st) != 0 || st.st_dev != out.folder_dev || st.st_ino != out.folder_ino) {
        char proc_path[64];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out.folder_fd);
        ssize_t length = readlink(proc_path, moved, sizeof moved - 2);
        if (length > 0) {
            if (moved[length - 1] != '/') moved[length++] = '/';
            moved[length] = '\0';
            folder = moved;
        }
    }
    std::snprintf(out.final_path, sizeof out.final_path, "%s%s", folder, name);
}

// Finds where the search for `name` starts, then tries each candidate with
// `place` until one is free: true with `chosen` set, or false with errno.
template <typename Place>
bool TakeFreeName(OutputMemory& memory, std::uint64_t key, const char* name, char* chosen,
                  int* error, Place place) {
    std::uint32_t n = RecalledStart(memory, key);
    for (std::uint32_t tries = 0; tries < kMaxFreeNameTries; ++tries, ++n) {
        if (!Candidate(name, n, chosen)) {
            *error = ENAMETOOLONG;
            return false;
        }
        int result = place(chosen);
        if (result == 0) {
            Remember(memory, key, n + 1);
            return true;
        }
        if (result != EEXIST) {
            *error = result;
            return false;
        }
    }
    *error = EEXIST;
    return false;
}

bool SyncFolder(const OutputFile& out, int* error) {
    if (sys->fsync(out.folder_fd) == 0) return true;
    // A folder opened only as a path: flushing it needs a real descriptor.
    int fd = openat(out.folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && sys->fsync(fd) == 0;
    *error = errno;
    if (fd >= 0) close(fd);
    return ok;
}

// A part not yet started. The text fields are only emptied: the part's
// paths are written into them whole, with their terminators, before they
// are read, and clearing their 8 KiB for every part would cost more than
// many a small part's decoding.
void ResetOutput(OutputFile& out) {
    out.fd = out.folder_fd = -1;
    out.is_open = out.discard = out.write_failed = 0;
    out.method = kOutputUnnamed;
    out.os_error = 0;
    out.data = nullptr;
    out.fill = out.capacity = 0;
    out.bytes = 0;
    out.cut_at_commit = 0;
    out.folder_dev = out.folder_ino = 0;
    out.folder[0] = out.name[0] = out.temp_name[0] = out.final_path[0] = '\0';
}

}  // namespace

void OutputSetBlockSize(std::size_t bytes) {
    output_block_size = bytes == 0 || bytes > kOutputBlockSize ? kOutputBlockSize : bytes;
}

void OutputUseSystemCalls(const OutputSystemCalls* calls) {
    sys = calls ? calls : &kSystemCalls;
    empty_path_refused = false;
}

bool OutputCreate(OutputFile& out, const char* path, bool discard, bool no_replace) {
    ResetOutput(out);
    out.data = WriteBehindBegin(-1, sys->write);
    out.capacity = output_block_size;
    out.discard = discard ? 1 : 0;
    if (!CopyWhole(out.final_path, sizeof out.final_path, path, std::strlen(path)))
        return Fail(out, ENAMETOOLONG);
    if (discard) {
        out.is_open = 1;
        return true;
    }
    int error = 0;
    if (!SplitTarget(path, out.folder, sizeof out.folder, out.name, &error))
        return Fail(out, error);
    out.folder_fd = OpenFolder(out.folder);
    struct stat st;
    if (out.folder_fd < 0 || fstat(out.folder_fd, &st) != 0) {
        error = errno;
        CloseAll(out);
        return Fail(out, error);
    }
    out.folder_dev = st.st_dev;
    out.folder_ino = st.st_ino;
    // A folder chosen to be replaced is a mistake the user hears of at once.
    if (!no_replace && fstatat(out.folder_fd, out.name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        CloseAll(out);
        return Fail(out, EISDIR);
    }
    // The permissions a new file gets: 0666 less the umask, as with creat.
    out.fd = sys->openat(out.folder_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (out.fd >= 0) {
        out.method = kOutputUnnamed;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
        // No unnamed files on this file system (or this kernel).
        if (!CreateHiddenFile(out)) {
            error = out.os_error;
            CloseAll(out);
            return Fail(out, error);
        }
    } else {
        error = errno;
        CloseAll(out);
        return Fail(out, error);
    }
    out.data = WriteBehindBegin(out.fd, sys->write);
    out.is_open = 1;
    return true;
}

// Takes in a failure of the writer thread.
void NoteWriteFailure(OutputFile& out) {
    if (WriteBehindFailed() && !out.write_failed) {
        out.write_failed = 1;
        out.os_error = WriteBehindError();
    }
}

bool OutputFlush(OutputFile& out) {
    if (out.fill == 0) return !out.write_failed;
    if (!out.discard && !out.write_failed) {
        // Written behind by the writer thread while the next buffer fills: a
        // failure shows at a later flush (one or two buffers on) or at the
        // commit, never as a part committed.
        out.data = WriteBehindHand(out.data, out.fill);
        NoteWriteFailure(out);
    }
    out.fill = 0;
    return !out.write_failed;
}

void OutputTakeBack(OutputFile& out, std::size_t count) {
    if (count > out.bytes) count = static_cast<std::size_t>(out.bytes);
    out.bytes -= count;
    if (count <= out.fill) {
        out.fill -= count;
        return;
    }
    out.fill = 0;
    out.cut_at_commit = 1;
}

bool OutputCommit(OutputFile& out, const OutputRules& rules, OutputMemory& memory) {
    if (!out.is_open) return false;
    if (out.discard) {
        out.is_open = 0;
        return true;
    }
    int error = 0;
    auto fail = [&out, &error]() {
        CloseAll(out);
        return Fail(out, error);
    };
    // Everything handed to the writer, and the rest, on the file.
    if (!out.write_failed && !WriteBehindFinish(out.data, out.fill)) NoteWriteFailure(out);
    out.fill = 0;
    if (out.write_failed) {
        error = out.os_error;
        return fail();
    }
    if (out.cut_at_commit && ftruncate(out.fd, static_cast<off_t>(out.bytes)) != 0) {
        error = errno;
        return fail();
    }
    if (rules.sync && sys->fsync(out.fd) != 0) {
        error = errno;
        return fail();
    }

    char chosen[kOutputNameCapacity];
    bool placed = false;
    struct stat st;
    if (!rules.no_replace) {
        if (fstatat(out.folder_fd, out.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (Replaceable(st, rules, memory)) {
                error = ReplaceAt(out, out.name);
                if (error != 0) return fail();
                std::memcpy(chosen, out.name, std::strlen(out.name) + 1);
                placed = true;
            }
        } else if (errno != ENOENT) {
            error = errno;
            return fail();
        }
    }
    std::uint64_t key = NameKey(out.folder_dev, out.folder_ino, "", out.name);
    if (placed) {
        if (RecalledStart(memory, key) == 0) Remember(memory, key, 1);
    } else if (!TakeFreeName(memory, key, out.name, chosen, &error,
                             [&out](const char* name) { return PlaceUnder(out, name); })) {
        return fail();
    }

    // From here the part has its name: a failure takes it away again.
    if (ProtectsRunFiles(rules) && fstat(out.fd, &st) == 0)
        RememberWritten(memory, st.st_dev, st.st_ino);
    bool ok = close(out.fd) == 0;
    out.fd = -1;
    if (!ok) error = errno;
    if (ok && rules.sync && !SyncFolder(out, &error)) ok = false;
    if (!ok) {
        sys->unlinkat(out.folder_fd, chosen, 0);
        return fail();
    }
    SetFinalPath(out, chosen);
    CloseAll(out);
    return true;
}

void OutputDiscard(OutputFile& out) {
    // A part that never started, or is already over, holds nothing.
    if (out.is_open) CloseAll(out);
}

bool OutputPlanName(const char* path, const OutputRules& rules, OutputMemory& memory, char* planned,
                    std::size_t capacity, int* os_error) {
    char folder[kPathCapacity];
    char name[kOutputNameCapacity];
    int error = 0;
    if (!SplitTarget(path, folder, sizeof folder, name, &error)) {
        *os_error = error;
        return false;
    }
    // A folder that does not exist yet holds nothing: every name is free.
    int folder_fd = OpenFolder(folder);
    struct stat st;
    std::uint64_t dev = 0, ino = 0;
    if (folder_fd >= 0 && fstat(folder_fd, &st) == 0) {
        dev = st.st_dev;
        ino = st.st_ino;
    } else if (errno != ENOENT) {
        *os_error = errno;
        if (folder_fd >= 0) close(folder_fd);
        return false;
    }
    auto look = [folder_fd](const char* candidate) {
        if (folder_fd < 0) return 0;
        struct stat entry;
        if (fstatat(folder_fd, candidate, &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        return EEXIST;
    };
    std::uint64_t key = NameKey(dev, ino, folder_fd >= 0 ? "" : folder, name);
    char chosen[kOutputNameCapacity];
    bool found = false;
    if (!rules.no_replace && folder_fd >= 0 && RecalledStart(memory, key) == 0) {
        struct stat entry;
        // A folder there is refused when the part starts, not renamed around.
        bool refused = fstatat(folder_fd, name, &entry, 0) == 0 && S_ISDIR(entry.st_mode);
        if (refused || (fstatat(folder_fd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                        Replaceable(entry, rules, memory))) {
            std::memcpy(chosen, name, sizeof chosen);
            Remember(memory, key, 1);
            found = true;
        }
    }
    if (!found) found = TakeFreeName(memory, key, name, chosen, &error, look);
    if (folder_fd >= 0) close(folder_fd);
    if (!found) {
        *os_error = error;
        return false;
    }
    int length = std::snprintf(planned, capacity, "%s%s", folder, chosen);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        *os_error = ENAMETOOLONG;
        return false;
    }
    return true;
}
