#include "part_dedupe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Files are read and compared in pieces of this size.
constexpr std::size_t kPieceSize = 1 << 17;

struct SavedPart {
    std::string path;
    std::uint64_t dev;
    std::uint64_t ino;
    bool hashed;  // `hash` is known (computed the first time a part of its size came)
    XXH128_hash_t hash;
};

struct DedupeState {
    std::unordered_multimap<std::uint64_t, SavedPart> by_size;
    // The candidate found new, until it is saved.
    bool candidate_set = false;
    std::uint64_t candidate_dev = 0;
    std::uint64_t candidate_ino = 0;
    bool candidate_hashed = false;
    XXH128_hash_t candidate_hash{};
};

DedupeState dedupe;

// A descriptor for reading the part's file open at `fd` for writing.
int ReadableCopy(int fd) {
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    return open(own, O_RDONLY | O_CLOEXEC);
}

ssize_t ReadAt(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset) {
    for (;;) {
        ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// The hash of the first `bytes` bytes of the file at `fd`; false when they
// cannot all be read.
bool HashFile(int fd, std::uint64_t bytes, XXH128_hash_t& hash) {
    static unsigned char buffer[kPieceSize];
    XXH3_state_t* state = XXH3_createState();
    if (!state || XXH3_128bits_reset(state) != XXH_OK) {
        XXH3_freeState(state);
        return false;
    }
    std::uint64_t offset = 0;
    while (offset < bytes) {
        std::uint64_t left = bytes - offset;
        ssize_t got = ReadAt(fd, buffer, left < kPieceSize ? left : kPieceSize, offset);
        if (got <= 0) {
            XXH3_freeState(state);
            return false;
        }
        XXH3_128bits_update(state, buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return true;
}

// The saved part's file, if it is still the file saved (not replaced or
// changed in size since), open for reading; -1 otherwise.
int OpenSaved(const SavedPart& saved, std::uint64_t bytes) {
    int fd = open(saved.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == saved.dev &&
        static_cast<std::uint64_t>(st.st_ino) == saved.ino &&
        static_cast<std::uint64_t>(st.st_size) == bytes)
        return fd;
    if (fd >= 0) close(fd);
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

bool DedupeFindSame(int fd, std::uint64_t bytes, char* same_as, std::size_t capacity) {
    dedupe.candidate_hashed = false;
    auto [first, last] = dedupe.by_size.equal_range(bytes);
    if (first == last) return false;  // no part of its size: nothing to read
    int candidate = ReadableCopy(fd);
    if (candidate < 0) return false;
    bool found = false;
    if (HashFile(candidate, bytes, dedupe.candidate_hash)) {
        dedupe.candidate_hashed = true;
        for (auto it = first; it != last && !found; ++it) {
            SavedPart& saved = it->second;
            // A known hash that differs needs no look at the file.
            if (saved.hashed && !XXH128_isEqual(saved.hash, dedupe.candidate_hash)) continue;
            int file = OpenSaved(saved, bytes);
            if (file < 0) continue;
            if (!saved.hashed) saved.hashed = HashFile(file, bytes, saved.hash);
            if (saved.hashed && XXH128_isEqual(saved.hash, dedupe.candidate_hash) &&
                saved.path.size() + 1 <= capacity && SameBytes(candidate, file, bytes)) {
                std::memcpy(same_as, saved.path.c_str(), saved.path.size() + 1);
                found = true;
            }
            close(file);
        }
    }
    close(candidate);
    return found;
}

void DedupeNoteCandidate(int fd) {
    struct stat st;
    dedupe.candidate_set = fstat(fd, &st) == 0;
    dedupe.candidate_dev = static_cast<std::uint64_t>(st.st_dev);
    dedupe.candidate_ino = static_cast<std::uint64_t>(st.st_ino);
}

void DedupeRemember(const char* path, std::uint64_t bytes) {
    if (!dedupe.candidate_set) return;
    dedupe.candidate_set = false;
    dedupe.by_size.emplace(bytes, SavedPart{path, dedupe.candidate_dev, dedupe.candidate_ino,
                                            dedupe.candidate_hashed, dedupe.candidate_hash});
}
