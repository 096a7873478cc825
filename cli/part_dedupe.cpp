#include "part_dedupe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The library's calls for the instruction set this processor has (AVX2,
// AVX-512) in place of its plain SSE2 ones: 6x the speed here, where the
// plain ones cost a run of small parts 4 % more.
#include <xxh_x86dispatch.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "system_calls.h"

namespace {

// Files are read and compared in pieces of this size.
constexpr std::size_t kPieceSize = 1 << 17;

// A part is known by its size and the hash of its first bytes, up to this
// many: all of a small part, and for a large one enough to tell it from
// others of its size, without costing the decoder the time of hashing it
// all. Two parts whose keys are equal are compared byte for byte anyway.
constexpr std::uint64_t kHashedBytes = 1 << 20;

// A saved part's size and the hash of its first bytes, as one key.
struct PartKey {
    std::uint64_t bytes;
    XXH128_hash_t hash;
    bool operator==(const PartKey& other) const {
        return bytes == other.bytes && XXH128_isEqual(hash, other.hash);
    }
};

struct PartKeyHash {
    std::size_t operator()(const PartKey& key) const {
        return static_cast<std::size_t>(key.hash.low64 ^ key.bytes);
    }
};

struct DedupeState {
    // The paths of the saved parts by size and hash.
    std::unordered_multimap<PartKey, std::string, PartKeyHash> saved;
    // The part being decoded.
    XXH3_state_t* hashing = nullptr;
    std::uint64_t hashed = 0;  // bytes of it hashed so far
    PartKey candidate{};
    bool candidate_known = false;  // its key is complete and it was found new
};

DedupeState dedupe;

// A descriptor for reading the part's file open at `fd` for writing.
int ReadableCopy(int fd) {
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    return Sys().openat(AT_FDCWD, own, O_RDONLY | O_CLOEXEC, 0);
}

ssize_t ReadAt(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset) {
    for (;;) {
        ssize_t got = Sys().pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The file saved at `path`, if it still holds `bytes` bytes, open for
// reading; -1 otherwise.
int OpenSaved(const std::string& path, std::uint64_t bytes) {
    int fd = Sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
    struct stat st;
    if (fd >= 0 && Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == bytes)
        return fd;
    if (fd >= 0) Sys().close(fd);
    return -1;
}

// The first `bytes` bytes of the two files are the same.
bool SameBytes(int a, int b, std::uint64_t bytes) {
    static unsigned char left[kPieceSize], right[kPieceSize];
    for (std::uint64_t offset = 0; offset < bytes;) {
        std::uint64_t rest = bytes - offset;
        std::size_t want = rest < kPieceSize ? static_cast<std::size_t>(rest) : kPieceSize;
        ssize_t got_a = ReadAt(a, left, want, offset);
        if (got_a <= 0) return false;
        std::size_t got = static_cast<std::size_t>(got_a);
        for (std::size_t done = 0; done < got;) {
            ssize_t got_b = ReadAt(b, right + done, got - done, offset + done);
            if (got_b <= 0) return false;
            done += static_cast<std::size_t>(got_b);
        }
        if (std::memcmp(left, right, got) != 0) return false;
        offset += got;
    }
    return true;
}

}  // namespace

void DedupeStartPart() {
    if (!dedupe.hashing) dedupe.hashing = XXH3_createState();
    if (dedupe.hashing) XXH3_128bits_reset(dedupe.hashing);
    dedupe.hashed = 0;
    dedupe.candidate_known = false;
}

void DedupeAddBytes(const unsigned char* data, std::size_t length) {
    if (!dedupe.hashing || dedupe.hashed >= kHashedBytes) return;
    std::uint64_t room = kHashedBytes - dedupe.hashed;
    std::size_t take = length < room ? length : static_cast<std::size_t>(room);
    XXH3_128bits_update(dedupe.hashing, data, take);
    dedupe.hashed += take;
}

// Hashes the part's first bytes that were not handed over as they came
// (the engine stops handing them where its block workers take over), from
// the part's file, open for reading at `*readable` (opened here when -1).
// False when they cannot be read.
bool HashRestOfStart(int fd, std::uint64_t bytes, int* readable) {
    std::uint64_t until = bytes < kHashedBytes ? bytes : kHashedBytes;
    if (dedupe.hashed >= until) return true;
    static unsigned char piece[kPieceSize];
    if (*readable < 0) *readable = ReadableCopy(fd);
    if (*readable < 0) return false;
    while (dedupe.hashed < until) {
        std::uint64_t rest = until - dedupe.hashed;
        std::size_t want = rest < kPieceSize ? static_cast<std::size_t>(rest) : kPieceSize;
        ssize_t got = ReadAt(*readable, piece, want, dedupe.hashed);
        if (got <= 0) return false;
        XXH3_128bits_update(dedupe.hashing, piece, static_cast<std::size_t>(got));
        dedupe.hashed += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool DedupeFindSame(int fd, std::uint64_t bytes, char* same_as, std::size_t capacity) {
    if (!dedupe.hashing) return false;
    int candidate = -1;
    // A part whose start cannot be read back is kept, and not looked for
    // later either.
    if (!HashRestOfStart(fd, bytes, &candidate)) {
        if (candidate >= 0) Sys().close(candidate);
        dedupe.candidate_known = false;
        return false;
    }
    dedupe.candidate = PartKey{bytes, XXH3_128bits_digest(dedupe.hashing)};
    auto [first, last] = dedupe.saved.equal_range(dedupe.candidate);
    // Equal size and hash: the bytes are compared before the part is
    // called the same.
    if (first != last && candidate < 0) candidate = ReadableCopy(fd);
    bool found = false;
    for (auto it = first; it != last && candidate >= 0 && !found; ++it) {
        const std::string& path = it->second;
        int file = OpenSaved(path, bytes);
        if (file < 0) continue;
        if (path.size() + 1 <= capacity && SameBytes(candidate, file, bytes)) {
            std::memcpy(same_as, path.c_str(), path.size() + 1);
            found = true;
        }
        Sys().close(file);
    }
    if (candidate >= 0) Sys().close(candidate);
    dedupe.candidate_known = !found;
    return found;
}

void DedupeRemember(const char* path, std::uint64_t bytes) {
    if (!dedupe.candidate_known || dedupe.candidate.bytes != bytes) return;
    dedupe.candidate_known = false;
    dedupe.saved.emplace(dedupe.candidate, path);
}
