#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_names.h"
#include "write_behind.h"

namespace {

// The buffers are the writer thread's (write_behind.h).
static_assert(kWriteBehindSlack >= kOutputSlack);
std::size_t output_block_size = kOutputBlockSize;
std::int64_t folder_seen_valid_ns = kFolderSeenValidNs;

constexpr char kTempPrefix[] = ".korvex-";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;
// Ends the name of the note that says which name a part is being renamed
// onto (file systems that can only reserve a name; see PlaceUnder).
constexpr char kIntentSuffix[] = "-to";

// The highest N of NAME-N.EXT.
constexpr std::uint64_t kLastNumber = UINT32_MAX;

const SystemCalls& sys() {
    return Sys();
}

// The front end watching each part's file, or null.
const OutputWatcher* output_watcher = nullptr;

// linkat with AT_EMPTY_PATH needs a capability on older kernels; once it has
// been refused, unnamed files are named through /proc/self/fd alone.
bool empty_path_refused = false;

bool CopyWhole(char* buffer, std::size_t capacity, const char* text, std::size_t length) {
    if (length + 1 > capacity) return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

bool Fail(OutputFile& out, SystemError error) {
    out.error = error;
    return false;
}

// What a signal handler removes: the names of the part being written, each
// valid while its flag is set. A flag is set only once its name is whole,
// and cleared before the name changes or its folder is closed.
struct SignalRecord {
    volatile int folder = -1;
    volatile sig_atomic_t has_hidden = 0;
    volatile sig_atomic_t has_intent = 0;
    volatile sig_atomic_t has_reserved = 0;
    char hidden[kHiddenNameCapacity] = "";
    char intent[kHiddenNameCapacity + sizeof kIntentSuffix] = "";
    char reserved[kOutputNameCapacity] = "";
};
SignalRecord record;

void Note(volatile sig_atomic_t& flag, char* into, std::size_t capacity, const char* name) {
    flag = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::snprintf(into, capacity, "%s", name);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    flag = 1;
}

void Forget(volatile sig_atomic_t& flag) {
    flag = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// `path` split after its last '/': the folder (with the '/', "" for none)
// and the name. False (with `error`) when there is no usable name.
bool SplitTarget(const char* path, char* folder, std::size_t folder_capacity, char* name,
                 SystemError& error) {
    std::size_t folder_length = FolderLength(path, std::strlen(path));
    const char* leaf = path + folder_length;
    std::size_t leaf_length = std::strlen(leaf);
    if (!IsUsableFileName(leaf)) {
        error = ErrorOfCode(EISDIR);
        return false;
    }
    if (!CopyWhole(folder, folder_capacity, path, folder_length) ||
        !CopyWhole(name, kOutputNameCapacity, leaf, leaf_length)) {
        error = ErrorOfCode(ENAMETOOLONG);
        return false;
    }
    return true;
}

// Opens the folder to work in. Read access is only needed to flush the
// folder itself and to look for leftovers; without it a path descriptor
// serves for everything else.
int OpenFolder(const char* folder) {
    const char* where = folder[0] ? folder : ".";
    int fd = RetryOnEintr(
        [where] { return sys().openat(AT_FDCWD, where, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0 && errno == EACCES)
        fd = sys().openat(AT_FDCWD, where, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    return fd;
}

// Who owns a hidden name: "PID-BBBBBBBBNNNNNNNN-" after the prefix, the
// process id, the first 32 bits of the boot id and the process namespace.
struct Owner {
    char tag[40];  // "PID-BOOTNS-" of this process
    std::uint32_t boot = 0;
    std::uint32_t ns = 0;
    bool known = false;  // boot and namespace could be read
};

const Owner& Self() {
    static Owner self = [] {
        Owner owner;
        char text[64] = "";
        int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
        ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0) ::close(fd);
        char ns_text[64];
        ssize_t ns_length = readlink("/proc/self/ns/pid", ns_text, sizeof ns_text - 1);
        if (got >= 8 && ns_length > 0) {
            text[8] = '\0';
            ns_text[ns_length] = '\0';
            const char* digits = std::strchr(ns_text, '[');
            owner.boot = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 16));
            owner.ns =
                digits ? static_cast<std::uint32_t>(std::strtoull(digits + 1, nullptr, 10)) : 0;
            owner.known = true;
        }
        std::snprintf(owner.tag, sizeof owner.tag, "%ld-%08x%08x-", static_cast<long>(getpid()),
                      owner.boot, owner.ns);
        return owner;
    }();
    return self;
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
    std::snprintf(name, capacity, "%s%s%s", kTempPrefix, Self().tag, random);
}

// The note naming the reservation of the part at hidden `name`.
void IntentName(const char* hidden, char* intent, std::size_t capacity) {
    std::snprintf(intent, capacity, "%s%s", hidden, kIntentSuffix);
}

// Whether the owner of hidden name `name` (after the prefix) is gone for
// sure, so that what it left may be removed. `st` is the entry's status.
bool OwnerGone(const char* name, const struct stat& st) {
    char* end = nullptr;
    long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '-' || pid <= 0) return false;
    const char* id = end + 1;
    for (int i = 0; i < 16; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    if (id[16] != '-') return false;
    char boot_text[9], ns_text[9];
    std::memcpy(boot_text, id, 8);
    std::memcpy(ns_text, id + 8, 8);
    boot_text[8] = ns_text[8] = '\0';
    const Owner& self = Self();
    bool here = self.known &&
                static_cast<std::uint32_t>(std::strtoul(boot_text, nullptr, 16)) == self.boot &&
                static_cast<std::uint32_t>(std::strtoul(ns_text, nullptr, 16)) == self.ns;
    if (here) return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    // Another boot, another namespace or another machine: gone for sure only
    // when the entry last changed before this machine started.
    struct timespec real, up;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &up);
    return st.st_mtim.tv_sec < real.tv_sec - up.tv_sec - 1;
}

// Removes from `folder` what killed processes left of their parts: their
// hidden files, and an empty reservation that a note says one of them made
// and had not yet renamed its part onto.
void SweepLeftovers(int folder) {
    int fd = sys().openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* dir = sys().fdopendir(fd);
    if (!dir) {
        sys().close(fd);
        return;
    }
    while (const dirent* entry = sys().readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) continue;
        std::size_t length = std::strlen(name);
        std::size_t suffix = sizeof kIntentSuffix - 1;
        bool intent = length > suffix && std::strcmp(name + length - suffix, kIntentSuffix) == 0;
        struct stat st;
        if (sys().fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!OwnerGone(name + kTempPrefixLength, st)) continue;
        if (!intent) {
            // A part's file whose note is still there is the note's to settle.
            char note[kHiddenNameCapacity + sizeof kIntentSuffix];
            IntentName(name, note, sizeof note);
            struct stat unused;
            if (sys().fstatat(folder, note, &unused, AT_SYMLINK_NOFOLLOW) != 0)
                sys().unlinkat(folder, name, 0);
            continue;
        }
        char hidden[kHiddenNameCapacity];
        if (length - suffix + 1 > sizeof hidden) continue;
        std::memcpy(hidden, name, length - suffix);
        hidden[length - suffix] = '\0';
        char target[kOutputNameCapacity] = "";
        int note_fd = sys().openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
        ssize_t got = note_fd >= 0 ? sys().read(note_fd, target, sizeof target - 1) : -1;
        if (note_fd >= 0) sys().close(note_fd);
        struct stat part, reserved;
        // The part still under its hidden name: the rename onto the
        // reservation never happened, so an empty file made there after the
        // note is that reservation.
        if (got > 0 && sys().fstatat(folder, hidden, &part, AT_SYMLINK_NOFOLLOW) == 0) {
            target[got] = '\0';
            if (std::strchr(target, '/') == nullptr &&
                sys().fstatat(folder, target, &reserved, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(reserved.st_mode) && reserved.st_size == 0 &&
                reserved.st_mtim.tv_sec >= st.st_mtim.tv_sec)
                sys().unlinkat(folder, target, 0);
        }
        sys().unlinkat(folder, hidden, 0);
        sys().unlinkat(folder, name, 0);
    }
    sys().closedir(dir);
}

bool CreateHiddenFile(OutputFile& out) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        MakeTempName(out.temp_name, sizeof out.temp_name, attempt);
        Note(record.has_hidden, record.hidden, sizeof record.hidden, out.temp_name);
        int fd = sys().openat(out.folder_fd, out.temp_name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out.fd = fd;
            out.method = kOutputHidden;
            return true;
        }
        SystemError error = ErrorOfCall("openat");
        Forget(record.has_hidden);
        if (error.code != EEXIST) {
            out.temp_name[0] = '\0';
            return Fail(out, error);
        }
    }
    out.temp_name[0] = '\0';
    return Fail(out, SystemError{EEXIST, "openat"});
}

// Removes the part's hidden name, if it has one.
void RemoveHidden(OutputFile& out) {
    if (out.temp_name[0] == '\0') return;
    sys().unlinkat(out.folder_fd, out.temp_name, 0);
    Forget(record.has_hidden);
    out.temp_name[0] = '\0';
}

// NAME-N.EXT: the number goes before the last dot of the name, unless that
// dot starts it (".profile" becomes ".profile-1"). A name that would grow
// too long loses characters of its stem, never of its extension, and never
// half a UTF-8 character. N 0 is the name itself.
bool Candidate(const char* name, std::uint64_t n, char* candidate) {
    std::size_t length = std::strlen(name);
    if (n == 0) return CopyWhole(candidate, kOutputNameCapacity, name, length);
    std::size_t stem = ExtensionStart(name, length);
    if (stem == 0) stem = length;
    const char* dot = name + stem;
    std::size_t ext = length - stem;
    char suffix[24];
    std::size_t suffix_length = static_cast<std::size_t>(
        std::snprintf(suffix, sizeof suffix, "-%llu", static_cast<unsigned long long>(n)));
    std::size_t room = kOutputNameCapacity - 1;
    if (suffix_length + ext + 1 > room) return false;
    if (stem + suffix_length + ext > room) {
        stem = room - suffix_length - ext;
        while (stem > 0 && IsUtf8Continuation(static_cast<unsigned char>(name[stem]))) --stem;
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

void Remember(OutputMemory& memory, std::uint64_t key, std::uint64_t next) {
    std::size_t chosen = key % kFreeNameSlots;
    for (std::size_t i = 0; i < kProbe; ++i) {
        std::size_t slot = (key + i) % kFreeNameSlots;
        if (memory.name_key[slot] == key || memory.name_key[slot] == 0) {
            chosen = slot;
            break;
        }
    }
    memory.name_key[chosen] = key;
    memory.name_next[chosen] = static_cast<std::uint32_t>(next < kLastNumber ? next : kLastNumber);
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

// Whether `folder` (by identity) is to be swept now: true the first time
// in a run, and whenever the table is full.
bool FirstVisit(OutputMemory& memory, std::uint64_t dev, std::uint64_t ino) {
    std::uint64_t key = FileKey(dev, ino);
    for (std::size_t i = 0; i < kSweptSlots; ++i) {
        std::size_t slot = (key + i) % kSweptSlots;
        if (memory.swept_key[slot] == key) return false;
        if (memory.swept_key[slot] == 0) {
            memory.swept_key[slot] = key;
            return true;
        }
    }
    return true;
}

bool ProtectsRunFiles(const OutputRules& rules) {
    return (rules.replace_before_sec != 0 || rules.replace_before_nsec != 0) &&
           !rules.own_files_replaceable;
}

bool Before(const FileIdentity& a, const FileIdentity& b) {
    return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino;
}

bool KeptFile(const OutputRules& rules, const struct stat& st) {
    FileIdentity file{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (rules.keep_set && file.dev == rules.keep_dev && file.ino == rules.keep_ino) return true;
    if (!rules.keep_files) return false;
    const FileIdentity* end = rules.keep_files + rules.keep_file_count;
    const FileIdentity* found = std::lower_bound(rules.keep_files, end, file, Before);
    return found != end && found->dev == file.dev && found->ino == file.ino;
}

// Whether the entry `st` at the wanted name may be replaced under `rules`.
bool Replaceable(const struct stat& st, const OutputRules& rules, const OutputMemory& memory) {
    if (rules.no_replace) return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (KeptFile(rules, st)) return false;
    if (ProtectsRunFiles(rules) && Written(memory, st.st_dev, st.st_ino)) return false;
    if (rules.replace_before_sec != 0 || rules.replace_before_nsec != 0) {
        if (st.st_ctim.tv_sec > rules.replace_before_sec) return false;
        if (st.st_ctim.tv_sec == rules.replace_before_sec &&
            st.st_ctim.tv_nsec >= rules.replace_before_nsec)
            return false;
    }
    return true;
}

// Whether `now` is still the entry `then` was (the same file, unchanged):
// its status change time is not compared, which a rename changes.
bool SameEntry(const struct stat& then, const struct stat& now) {
    return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_mode == now.st_mode &&
           then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           then.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Names the unnamed file `fd` as `name` in `folder`; fails with EEXIST when
// something stands there.
SystemError LinkUnnamed(int fd, int folder, const char* name) {
    if (!empty_path_refused) {
        if (sys().linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return kNoError;
        if (errno != ENOENT) return ErrorOfCall("linkat");
        empty_path_refused = true;
    }
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (sys().linkat(AT_FDCWD, proc_path, folder, name, AT_SYMLINK_FOLLOW) == 0) {
        empty_path_refused = true;
        return kNoError;
    }
    return ErrorOfCall("linkat");
}

// Writes the note that the part at its hidden name is about to be renamed
// onto a reservation of `name`: what a run after a SIGKILL needs to tell
// that reservation from a file of someone else's.
SystemError WriteIntent(OutputFile& out, const char* name) {
    char intent[sizeof record.intent];
    IntentName(out.temp_name, intent, sizeof intent);
    Note(record.has_intent, record.intent, sizeof record.intent, intent);
    int fd = sys().openat(out.folder_fd, intent,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrorOfCall("openat");
    SystemError error = WriteAll(fd, name, std::strlen(name));
    return FirstFailure(error, CloseFile(fd));
}

void RemoveIntent(OutputFile& out) {
    if (!record.has_intent) return;
    sys().unlinkat(out.folder_fd, record.intent, 0);
    Forget(record.has_intent);
}

// Puts the part under `name` if nothing stands there: no failure, EEXIST
// when something does, another failure otherwise. May move the part from a
// hidden name to a reservation when the file system can do nothing better.
SystemError PlaceUnder(OutputFile& out, const char* name) {
    int folder = out.folder_fd;
    if (out.method == kOutputUnnamed) return LinkUnnamed(out.fd, folder, name);
    if (out.method == kOutputHidden) {
        if (sys().renameat2(folder, out.temp_name, folder, name, RENAME_NOREPLACE) == 0) {
            Forget(record.has_hidden);
            out.temp_name[0] = '\0';
            return kNoError;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return ErrorOfCall("renameat2");
        // No no-replace rename here: a hard link fails when the name exists.
        if (sys().linkat(folder, out.temp_name, folder, name, 0) == 0) {
            RemoveHidden(out);
            return kNoError;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
            return ErrorOfCall("linkat");
        out.method = kOutputReserved;
    }
    // Neither: the name is reserved by creating it exclusively, and the part
    // renamed onto its own reservation; the note says so meanwhile.
    SystemError error = WriteIntent(out, name);
    if (Failed(error)) return error;
    Note(record.has_reserved, record.reserved, sizeof record.reserved, name);
    int reservation =
        sys().openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (reservation < 0) {
        error = ErrorOfCall("openat");
        Forget(record.has_reserved);
        return error;
    }
    // The reservation is empty and only renamed over: its close says nothing
    // of the part.
    CloseFile(reservation);
    if (sys().renameat2(folder, out.temp_name, folder, name, 0) != 0) {
        error = ErrorOfCall("renameat2");
        sys().unlinkat(folder, name, 0);
        Forget(record.has_reserved);
        return error;
    }
    Forget(record.has_reserved);
    Forget(record.has_hidden);
    out.temp_name[0] = '\0';
    RemoveIntent(out);
    return kNoError;
}

// Replaces `name`, found as `expected`, with the part: no failure, EEXIST
// when what stands there now is not what was found (the part then takes a
// free name), another failure otherwise. Where the file system can swap two
// names, the part is swapped in and what came out checked: anything but the
// file found is swapped back, so a file that appeared meanwhile is never
// lost.
SystemError ReplaceAt(OutputFile& out, const char* name, const struct stat& expected) {
    int folder = out.folder_fd;
    if (out.method == kOutputUnnamed) {
        // Named under a hidden name first, then swapped or renamed over.
        SystemError error = ErrorOfCode(EEXIST);
        for (unsigned attempt = 0; attempt < 100 && error.code == EEXIST; ++attempt) {
            MakeTempName(out.temp_name, sizeof out.temp_name, attempt);
            Note(record.has_hidden, record.hidden, sizeof record.hidden, out.temp_name);
            error = LinkUnnamed(out.fd, folder, out.temp_name);
            if (Failed(error)) Forget(record.has_hidden);
        }
        if (Failed(error)) {
            out.temp_name[0] = '\0';
            return error;
        }
    }
    if (sys().renameat2(folder, out.temp_name, folder, name, RENAME_EXCHANGE) == 0) {
        // The hidden name now holds what stood at `name`.
        struct stat swapped;
        if (sys().fstatat(folder, out.temp_name, &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameEntry(expected, swapped)) {
            RemoveHidden(out);
            return kNoError;
        }
        if (sys().renameat2(folder, out.temp_name, folder, name, RENAME_EXCHANGE) != 0) {
            // Cannot be put back: both stay, the other file under the hidden
            // name, which nothing removes.
            SystemError error = ErrorOfCall("renameat2");
            Forget(record.has_hidden);
            out.temp_name[0] = '\0';
            return error;
        }
        return ErrorOfCode(EEXIST);
    }
    // Gone meanwhile: the search finds it free.
    if (errno == ENOENT) return ErrorOfCode(EEXIST);
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return ErrorOfCall("renameat2");
    // No swapping here: renamed over what stands there now.
    if (sys().renameat2(folder, out.temp_name, folder, name, 0) != 0)
        return ErrorOfCall("renameat2");
    Forget(record.has_hidden);
    out.temp_name[0] = '\0';
    return kNoError;
}

void CloseAll(OutputFile& out) {
    // The writer must be done with the descriptor before it is closed.
    if (out.fd >= 0 && !out.discard) WriteBehindCancel();
    if (out.fd >= 0) CloseFile(out.fd);
    if (record.has_reserved) {
        sys().unlinkat(out.folder_fd, record.reserved, 0);
        Forget(record.has_reserved);
    }
    RemoveHidden(out);
    RemoveIntent(out);
    record.folder = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The folder is the run's (OutputMemory), held for the next part.
    out.fd = out.folder_fd = -1;
    out.is_open = 0;
    out.fill = out.written_ahead = 0;
}

// Where the part landed: the folder as the part's path gave it when that
// path still leads to it (one stat), otherwise where the folder went (it was
// renamed while the part was written). True when the path still led to it.
bool SetFinalPath(OutputFile& out, const char* name) {
    struct stat st;
    const char* where = out.folder[0] ? out.folder : ".";
    char moved[kPathCapacity];
    const char* folder = out.folder;
    bool in_place = sys().fstatat(AT_FDCWD, where, &st, 0) == 0 && st.st_dev == out.folder_dev &&
                    st.st_ino == out.folder_ino;
    if (!in_place) {
        char proc_path[64];
        std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", out.folder_fd);
        ssize_t length = readlink(proc_path, moved, sizeof moved - 2);
        if (length > 0) {
            if (moved[length - 1] != '/') moved[length++] = '/';
            moved[length] = '\0';
            folder = moved;
        }
    }
    // A moved folder's path may be longer than the one given: cut, then.
    std::size_t folder_length = strnlen(folder, sizeof out.final_path - 1);
    std::size_t name_length = strnlen(name, sizeof out.final_path - 1 - folder_length);  // NOLINT
    std::memcpy(out.final_path, folder, folder_length);
    std::memcpy(out.final_path + folder_length, name, name_length);
    out.final_path[folder_length + name_length] = '\0';
    return in_place;
}

// How the naming decision reaches the file system: a real commit places
// the part, a dry run only looks (and counts its earlier plans as taken).
class NameProbe {
  public:
    // What stands at candidate `n` (`name`): no failure with `st` filled,
    // ENOENT when nothing does, EEXIST when it is taken by an earlier plan,
    // another failure when the folder cannot be looked into.
    virtual SystemError Look(const char* name, std::uint64_t n, struct stat* st) = 0;
    // Puts the part under `name`: no failure, EEXIST when something stands
    // there.
    virtual SystemError Place(const char* name, std::uint64_t n) = 0;
    // Replaces `name`, found as `st`: no failure, EEXIST when it changed
    // meanwhile.
    virtual SystemError Replace(const char* name, const struct stat& st) = 0;

  protected:
    ~NameProbe() = default;
};

// Whether candidate `n` is taken: 1 yes, 0 no, -1 an error (in `error`).
// A candidate that does not fit counts as free: placing it then fails.
int Taken(NameProbe& probe, const char* name, std::uint64_t n, SystemError& error) {
    char candidate[kOutputNameCapacity];
    if (!Candidate(name, n, candidate)) return 0;
    struct stat st;
    SystemError looked = probe.Look(candidate, n, &st);
    if (!Failed(looked) || looked.code == EEXIST) return 1;
    if (looked.code == ENOENT) return 0;
    error = looked;
    return -1;
}

// Finds the first free NAME-N from `n` on and places the part there: true
// with `chosen` set, or false with `error`. The first try is `n` itself (one
// call when the memory is right); when that is taken, the search gallops
// (n+1, n+2, n+4, ...) until it meets a free one and halves back to the
// first free one, so a folder holding NAME-1 to NAME-99999 costs about 34
// looks, not 100,000 tries.
bool TakeFreeName(NameProbe& probe, OutputMemory& memory, std::uint64_t key, const char* name,
                  std::uint64_t n, char* chosen, SystemError& error) {
    for (;;) {
        if (!Candidate(name, n, chosen)) {
            error = ErrorOfCode(ENAMETOOLONG);
            return false;
        }
        SystemError result = probe.Place(chosen, n);
        if (!Failed(result)) {
            Remember(memory, key, n + 1);
            return true;
        }
        if (result.code != EEXIST) {
            error = result;
            return false;
        }
        // n is taken; find a free one above it.
        std::uint64_t low = n, step = 1, high = n + 1;
        for (;;) {
            if (high > kLastNumber) high = kLastNumber;
            int taken = Taken(probe, name, high, error);
            if (taken < 0) return false;
            if (taken == 0) break;
            if (high == kLastNumber) {
                error = ErrorOfCode(EEXIST);
                return false;
            }
            low = high;
            step *= 2;
            high = n + step;
        }
        while (high - low > 1) {
            std::uint64_t middle = low + (high - low) / 2;
            int taken = Taken(probe, name, middle, error);
            if (taken < 0) return false;
            if (taken) {
                low = middle;
            } else {
                high = middle;
            }
        }
        n = high;  // taken meanwhile, if placing fails again: on from there
    }
}

// The one naming decision, for a real commit and a dry run alike: where
// replacing is allowed, the wanted name is replaced when what stands there
// may be, or taken when it is free now (whatever earlier parts left in the
// memory: the name the user accepted is the name used); otherwise the
// first free NAME-N from where the memory says to start.
bool DecideName(NameProbe& probe, const OutputRules& rules, OutputMemory& memory, std::uint64_t key,
                const char* name, char* chosen, SystemError& error) {
    std::uint64_t start = RecalledStart(memory, key);
    if (!rules.no_replace) {
        struct stat st;
        SystemError looked = probe.Look(name, 0, &st);
        SystemError result = ErrorOfCode(EEXIST);
        if (!Failed(looked) && Replaceable(st, rules, memory)) {
            result = probe.Replace(name, st);
        } else if (looked.code == ENOENT) {
            result = probe.Place(name, 0);
        } else if (Failed(looked) && looked.code != EEXIST) {
            error = looked;
            return false;
        }
        if (!Failed(result)) {
            std::memcpy(chosen, name, std::strlen(name) + 1);
            if (start == 0) Remember(memory, key, 1);
            return true;
        }
        if (result.code != EEXIST) {
            error = result;
            return false;
        }
        if (start == 0) start = 1;
    }
    return TakeFreeName(probe, memory, key, name, start, chosen, error);
}

// The real commit's probe: places and replaces the part in its folder.
class CommitProbe final : public NameProbe {
  public:
    explicit CommitProbe(OutputFile& out) : out_(out) {}
    SystemError Look(const char* name, std::uint64_t, struct stat* st) override {
        if (sys().fstatat(out_.folder_fd, name, st, AT_SYMLINK_NOFOLLOW) == 0) return kNoError;
        return ErrorOfCall("fstatat");
    }
    SystemError Place(const char* name, std::uint64_t) override { return PlaceUnder(out_, name); }
    SystemError Replace(const char* name, const struct stat& st) override {
        return ReplaceAt(out_, name, st);
    }

  private:
    OutputFile& out_;
};

// A dry run's probe: looks only; names below `planned_below` (planned
// earlier for the same wanted name) count as taken.
class PlanProbe final : public NameProbe {
  public:
    PlanProbe(int folder, std::uint64_t planned_below)
        : folder_(folder), planned_below_(planned_below) {}
    SystemError Look(const char* name, std::uint64_t n, struct stat* st) override {
        if (n < planned_below_) return ErrorOfCode(EEXIST);
        // A folder that does not exist yet holds nothing.
        if (folder_ < 0) return ErrorOfCode(ENOENT);
        if (sys().fstatat(folder_, name, st, AT_SYMLINK_NOFOLLOW) == 0) return kNoError;
        return ErrorOfCall("fstatat");
    }
    SystemError Place(const char* name, std::uint64_t n) override {
        struct stat st;
        SystemError looked = Look(name, n, &st);
        if (!Failed(looked)) return ErrorOfCode(EEXIST);
        return looked.code == ENOENT ? kNoError : looked;
    }
    SystemError Replace(const char*, const struct stat&) override { return kNoError; }

  private:
    int folder_;
    std::uint64_t planned_below_;
};

// Flushes the part's folder: no failure, or the failing call's.
SystemError SyncFolder(const OutputFile& out) {
    if (RetryOnEintr([&out] { return sys().fsync(out.folder_fd); }) == 0) return kNoError;
    // Only a folder opened as a path (EBADF) is flushed through a real
    // descriptor; any other failure is the folder's, and a second flush
    // that succeeds would hide it.
    if (errno != EBADF) return ErrorOfCall("fsync");
    int fd = sys().openat(out.folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return ErrorOfCall("openat");
    SystemError error = kNoError;
    if (RetryOnEintr([fd] { return sys().fsync(fd); }) != 0) error = ErrorOfCall("fsync");
    CloseFile(fd);
    return error;
}

// A part not yet started. The text fields are only emptied: the part's
// paths are written into them whole, with their terminators, before they
// are read, and clearing their 8 KiB for every part would cost more than
// many a small part's decoding.
void ResetOutput(OutputFile& out) {
    out.fd = out.folder_fd = -1;
    out.is_open = out.discard = out.write_failed = out.owns_folder = 0;
    out.method = kOutputUnnamed;
    out.error = kNoError;
    out.data = nullptr;
    out.fill = out.capacity = out.written_ahead = 0;
    out.bytes = 0;
    out.cut_at_commit = out.bytes_unwatched = 0;
    out.folder_dev = out.folder_ino = 0;
    out.folder[0] = out.name[0] = out.temp_name[0] = out.final_path[0] = '\0';
}

bool HoldsFolder(const OutputMemory& memory, const char* folder) {
    return memory.folder_fd_plus_one > 0 && std::strcmp(memory.folder, folder) == 0;
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the path `folder` leads to the folder held in `memory`: known
// when it was found so less than kFolderSeenValid ago, otherwise looked at
// (one stat).
bool StillAtPath(OutputMemory& memory, const char* folder) {
    std::int64_t now = Now();
    if (memory.folder_seen_ns != 0 && now - memory.folder_seen_ns < folder_seen_valid_ns)
        return true;
    struct stat st;
    const char* where = folder[0] ? folder : ".";
    if (sys().fstatat(AT_FDCWD, where, &st, 0) != 0 || st.st_dev != memory.folder_dev ||
        st.st_ino != memory.folder_ino)
        return false;
    memory.folder_seen_ns = now;
    return true;
}

// The folder of the part, `out.folder`: the one held in `memory` when the
// path still leads to it (one stat), otherwise opened now and held there in
// its place. Without `memory` the part opens and owns its folder.
bool TakeFolder(OutputFile& out, OutputMemory* memory, SystemError& error) {
    struct stat st;
    if (memory && HoldsFolder(*memory, out.folder)) {
        if (StillAtPath(*memory, out.folder)) {
            out.folder_fd = memory->folder_fd_plus_one - 1;
            out.folder_dev = memory->folder_dev;
            out.folder_ino = memory->folder_ino;
            return true;
        }
    }
    int fd = OpenFolder(out.folder);
    if (fd < 0) {
        error = ErrorOfCall("openat");
        return false;
    }
    if (sys().fstat(fd, &st) != 0) {
        error = ErrorOfCall("fstat");
        CloseFile(fd);
        return false;
    }
    out.folder_fd = fd;
    out.folder_dev = st.st_dev;
    out.folder_ino = st.st_ino;
    if (!memory) {
        out.owns_folder = 1;
        return true;
    }
    if (memory->folder_fd_plus_one > 0) CloseFile(memory->folder_fd_plus_one - 1);
    memory->folder_fd_plus_one = fd + 1;
    memory->folder_dev = st.st_dev;
    memory->folder_ino = st.st_ino;
    memory->folder_seen_ns = 0;  // opened by its path, not yet looked at by it
    std::memcpy(memory->folder, out.folder, std::strlen(out.folder) + 1);
    if (FirstVisit(*memory, st.st_dev, st.st_ino)) SweepLeftovers(fd);
    return true;
}

void ReleaseFolder(OutputFile& out) {
    if (out.owns_folder && out.folder_fd >= 0) CloseFile(out.folder_fd);
    out.owns_folder = 0;
}

}  // namespace

void SortFileIdentities(FileIdentity* files, std::size_t count) {
    std::sort(files, files + count, Before);
}

void OutputSetBlockSize(std::size_t bytes) {
    output_block_size = bytes == 0 || bytes > kOutputBlockSize ? kOutputBlockSize : bytes;
}

void OutputSetFolderSeenValid(std::int64_t nanoseconds) {
    folder_seen_valid_ns = nanoseconds < 0 ? kFolderSeenValidNs : nanoseconds;
}

void OutputWatch(const OutputWatcher* watcher) {
    output_watcher = watcher;
}

void OutputUseSystemCalls(const OutputSystemCalls* calls) {
    UseSystemCalls(calls);
    empty_path_refused = false;
}

void OutputRemoveForSignal() {
    int folder = record.folder;
    if (folder < 0) return;
    if (record.has_reserved) unlinkat(folder, record.reserved, 0);
    if (record.has_hidden) unlinkat(folder, record.hidden, 0);
    if (record.has_intent) unlinkat(folder, record.intent, 0);
    record.has_reserved = 0;
    record.has_hidden = 0;
    record.has_intent = 0;
}

bool OutputCreate(OutputFile& out, const char* path, bool discard, bool no_replace,
                  OutputMemory* memory) {
    ResetOutput(out);
    out.data = WriteBehindBegin(-1, sys().write);
    out.capacity = output_block_size;
    out.discard = discard ? 1 : 0;
    if (!CopyWhole(out.final_path, sizeof out.final_path, path, std::strlen(path)))
        return Fail(out, ErrorOfCode(ENAMETOOLONG));
    if (discard) {
        out.is_open = 1;
        return true;
    }
    SystemError error = kNoError;
    if (!SplitTarget(path, out.folder, sizeof out.folder, out.name, error)) return Fail(out, error);
    if (!TakeFolder(out, memory, error)) return Fail(out, error);
    record.folder = out.folder_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    auto fail = [&out, &error]() {
        CloseAll(out);
        ReleaseFolder(out);
        return Fail(out, error);
    };
    struct stat st;
    // A folder chosen to be replaced is a mistake the user hears of at once.
    if (!no_replace && sys().fstatat(out.folder_fd, out.name, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
        error = ErrorOfCode(EISDIR);
        return fail();
    }
    // The permissions a new file gets: 0666 less the umask, as with creat.
    out.fd = sys().openat(out.folder_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0666);
    if (out.fd >= 0) {
        out.method = kOutputUnnamed;
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) {
        // No unnamed files on this file system (or this kernel).
        if (!CreateHiddenFile(out)) {
            error = out.error;
            return fail();
        }
    } else {
        error = ErrorOfCall("openat");
        return fail();
    }
    out.data = WriteBehindBegin(out.fd, sys().write);
    out.is_open = 1;
    if (output_watcher && output_watcher->started) output_watcher->started(out.fd);
    return true;
}

// Takes in a failure of the writer thread.
void NoteWriteFailure(OutputFile& out) {
    if (WriteBehindFailed() && !out.write_failed) {
        out.write_failed = 1;
        out.error = WriteBehindError();
    }
}

namespace {

// Whether the watcher is handed the part's bytes as they are written out.
bool HandsBytes(const OutputFile& out) {
    return output_watcher && output_watcher->bytes && !out.bytes_unwatched;
}

}  // namespace

bool OutputFlush(OutputFile& out) {
    if (out.fill == 0) return !out.write_failed;
    if (out.written_ahead > 0) {
        // The rest of a buffer the block workers began: written at once,
        // where the file stands (the writer thread is idle since then).
        OutputWriteOut(out);
    } else if (!out.discard && !out.write_failed) {
        // Written behind by the writer thread while the next buffer fills: a
        // failure shows at a later flush (one or two buffers on) or at the
        // commit, never as a part committed.
        if (HandsBytes(out)) output_watcher->bytes(out.data, out.fill);
        out.data = WriteBehindHand(out.data, out.fill);
        NoteWriteFailure(out);
    }
    out.fill = out.written_ahead = 0;
    return !out.write_failed;
}

bool OutputWriteOut(OutputFile& out) {
    std::size_t from = out.written_ahead;
    if (!out.discard && !out.write_failed) {
        if (out.fill > from && HandsBytes(out))
            output_watcher->bytes(out.data + from, out.fill - from);
        if (!WriteBehindFinish(out.data + from, out.fill - from)) NoteWriteFailure(out);
    }
    // (Output that is only counted is never written: its bytes stay.)
    out.written_ahead = out.discard ? 0 : out.fill;
    return !out.write_failed;
}

bool OutputWatchesBytes() {
    return output_watcher && output_watcher->bytes;
}

bool OutputWatchesPrefixOnly() {
    return output_watcher && output_watcher->bytes_prefix_only;
}

bool OutputWatchesFile() {
    return output_watcher && output_watcher->started;
}

void OutputWatchBytes(const unsigned char* data, std::size_t length) {
    if (output_watcher && output_watcher->bytes && length > 0) output_watcher->bytes(data, length);
}

void OutputTakeBack(OutputFile& out, std::size_t count) {
    if (count > out.bytes) count = static_cast<std::size_t>(out.bytes);
    out.bytes -= count;
    if (count <= out.fill) {
        out.fill -= count;
        // Bytes already on the file are cut off there at the commit.
        if (out.written_ahead > out.fill) {
            out.written_ahead = out.fill;
            out.cut_at_commit = 1;
        }
        return;
    }
    out.fill = out.written_ahead = 0;
    out.cut_at_commit = 1;
}

bool OutputCommit(OutputFile& out, const OutputRules& rules, OutputMemory& memory) {
    if (!out.is_open) return false;
    if (out.discard) {
        out.is_open = 0;
        return true;
    }
    SystemError error = kNoError;
    auto fail = [&out, &error]() {
        CloseAll(out);
        ReleaseFolder(out);
        return Fail(out, error);
    };
    // Everything handed to the writer, and the rest, on the file.
    OutputWriteOut(out);
    out.fill = out.written_ahead = 0;
    if (out.write_failed) {
        error = out.error;
        return fail();
    }
    if (out.cut_at_commit && sys().ftruncate(out.fd, static_cast<off_t>(out.bytes)) != 0) {
        error = ErrorOfCall("ftruncate");
        return fail();
    }
    if (rules.sync && RetryOnEintr([&out] { return sys().fsync(out.fd); }) != 0) {
        error = ErrorOfCall("fsync");
        return fail();
    }
    if (output_watcher && output_watcher->keep && !output_watcher->keep(out.fd, out.bytes)) {
        CloseAll(out);
        ReleaseFolder(out);
        out.final_path[0] = '\0';
        return true;
    }

    char chosen[kOutputNameCapacity];
    std::uint64_t key = NameKey(out.folder_dev, out.folder_ino, "", out.name);
    CommitProbe probe(out);
    if (!DecideName(probe, rules, memory, key, out.name, chosen, error)) return fail();

    // From here the part has its name: a failure takes it away again.
    struct stat st;
    if (ProtectsRunFiles(rules) && sys().fstat(out.fd, &st) == 0)
        RememberWritten(memory, st.st_dev, st.st_ino);
    error = CloseFile(out.fd);
    out.fd = -1;
    if (!Failed(error) && rules.sync) error = SyncFolder(out);
    if (Failed(error)) {
        sys().unlinkat(out.folder_fd, chosen, 0);
        return fail();
    }
    // The folder's look at the end of this part serves the next one there,
    // when it starts soon after.
    bool in_place = SetFinalPath(out, chosen);
    if (in_place && !out.owns_folder && HoldsFolder(memory, out.folder))
        memory.folder_seen_ns = Now();
    CloseAll(out);
    ReleaseFolder(out);
    return true;
}

void OutputReleaseFolder(OutputMemory& memory) {
    if (memory.folder_fd_plus_one > 0) CloseFile(memory.folder_fd_plus_one - 1);
    memory.folder_fd_plus_one = 0;
    memory.folder_seen_ns = 0;
}

bool OutputFolderHeld(OutputMemory& memory, const char* path) {
    char folder[kPathCapacity];
    char name[kOutputNameCapacity];
    SystemError error{};
    return SplitTarget(path, folder, sizeof folder, name, error) && HoldsFolder(memory, folder) &&
           StillAtPath(memory, folder);
}

void OutputDiscard(OutputFile& out) {
    // A part that never started, or is already over, holds nothing.
    if (out.is_open) {
        CloseAll(out);
        ReleaseFolder(out);
    }
}

bool OutputPlanName(const char* path, const OutputRules& rules, OutputMemory& memory, char* planned,
                    std::size_t capacity, SystemError& error) {
    char folder[kPathCapacity];
    char name[kOutputNameCapacity];
    if (!SplitTarget(path, folder, sizeof folder, name, error)) return false;
    // A folder that does not exist yet holds nothing: every name is free.
    int folder_fd = OpenFolder(folder);
    struct stat st;
    std::uint64_t dev = 0, ino = 0;
    if (folder_fd < 0 && errno != ENOENT) {
        error = ErrorOfCall("openat");
        return false;
    }
    if (folder_fd >= 0) {
        if (sys().fstat(folder_fd, &st) != 0) {
            error = ErrorOfCall("fstat");
            CloseFile(folder_fd);
            return false;
        }
        dev = st.st_dev;
        ino = st.st_ino;
    }
    std::uint64_t key = NameKey(dev, ino, folder_fd >= 0 ? "" : folder, name);
    char chosen[kOutputNameCapacity];
    bool found = false;
    struct stat entry;
    // A folder there is refused when the part starts, not renamed around.
    if (!rules.no_replace && folder_fd >= 0 && RecalledStart(memory, key) == 0 &&
        sys().fstatat(folder_fd, name, &entry, 0) == 0 && S_ISDIR(entry.st_mode)) {
        std::memcpy(chosen, name, sizeof chosen);
        Remember(memory, key, 1);
        found = true;
    }
    if (!found) {
        PlanProbe probe(folder_fd, RecalledStart(memory, key));
        found = DecideName(probe, rules, memory, key, name, chosen, error);
    }
    if (folder_fd >= 0) CloseFile(folder_fd);
    if (!found) return false;
    int length = std::snprintf(planned, capacity, "%s%s", folder, chosen);
    if (length < 0 || static_cast<std::size_t>(length) >= capacity) {
        error = ErrorOfCode(ENAMETOOLONG);
        return false;
    }
    return true;
}
