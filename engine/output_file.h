#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "engine_limits.h"

// The output of one part. Its folder is opened once, when the part starts,
// and everything after that is done relative to that descriptor, so a folder
// renamed or swapped for a link meanwhile changes nothing. The bytes go into
// an unnamed file in that folder (O_TMPFILE) that gets its name only when the
// part is complete: a process killed at any moment leaves nothing behind.
// File systems without unnamed files get a hidden temporary name instead.
//
// The name is decided when the part is committed, not when it starts: if
// the wanted name was taken meanwhile (another process, a file planted while
// the part was written), the next free NAME-N.EXT is taken. Nothing is ever
// replaced unless the rules allow it, and never the input.

// How the part's bytes are held until they are named.
enum OutputMethod : std::int16_t {
    kOutputUnnamed = 0,   // O_TMPFILE, named with linkat
    kOutputHidden = 1,    // a hidden temporary name, renamed without replacing
    kOutputReserved = 2,  // hidden name; the final name is reserved with O_EXCL
                          // and the file renamed onto the reservation (file
                          // systems with neither no-replace renames nor links)
};

// Room for one name in a folder (NAME_MAX and a terminator).
constexpr std::size_t kOutputNameCapacity = 256;

// What the output path remembers across the parts of a run.
// - Where the free-name search stopped, per folder and name, so that many
//   parts of one name cost one try each rather than one per earlier part.
//   It is only a starting point: every name is still taken by a call that
//   fails when the name exists, so a forgotten entry costs tries and a wrong
//   one (a hash collision) a higher number, never a replaced file.
// - Which files the run has written (by device and inode), so that it never
//   replaces its own parts. When the table is full, nothing is replaced.
constexpr std::size_t kFreeNameSlots = 4096;
constexpr std::size_t kWrittenSlots = 16384;
struct OutputMemory {
    std::uint64_t name_key[kFreeNameSlots];    // 0: empty
    std::uint32_t name_next[kFreeNameSlots];   // the N to try first (0: the name itself)
    std::uint64_t written_key[kWrittenSlots];  // 0: empty
    std::uint32_t written_count;
};

struct OutputFile {
    int fd;         // the part's file
    int folder_fd;  // its folder, held from the start of the part
    std::int16_t is_open;
    std::int16_t discard;        // count the bytes, write nothing
    std::int16_t write_failed;   // a write failed: the part cannot be committed
    std::int16_t cut_at_commit;  // bytes already handed on are cut off at the commit
    std::int16_t method;         // an OutputMethod
    int os_error;                // errno of the last failure, 0 when none
    unsigned char* data;         // fixed block buffer; bytes [0, fill) pending
    std::size_t fill;
    std::size_t capacity;  // the buffer is flushed when fill reaches it
    std::uint64_t bytes;   // bytes of this part so far
    std::uint64_t folder_dev;
    std::uint64_t folder_ino;
    char folder[kPathCapacity];           // the folder as given, "" for the current one
    char name[kOutputNameCapacity];       // the wanted name in it
    char temp_name[32];                   // the hidden name (kOutputHidden, kOutputReserved)
    char final_path[kPathCapacity + 32];  // the wanted path; after a commit, where it landed
};

// What a commit may do with a name that is taken.
struct OutputRules {
    bool no_replace;  // never replace: take the next free name
    bool sync;        // file and folder on stable storage before the commit returns
    // Never replaced, whatever else allows it: the input being read.
    std::uint64_t keep_dev;
    std::uint64_t keep_ino;
    bool keep_set;
    // When replacing is allowed and this is set, only entries whose status
    // last changed before this moment (files that stood there before the
    // run) and that the run did not write itself are replaced; anything
    // else makes the part take a free name.
    std::int64_t replace_before_sec;
    std::int64_t replace_before_nsec;
};

// Starts a part to be saved at `path`. Fails (with os_error) when its folder
// cannot be opened or cannot take a new file, or the path has no name that
// fits. With `discard` nothing is opened and every call succeeds. What
// stands at the path matters only at the commit, except that where files
// may be replaced (not `no_replace`) a path naming a folder is refused here.
bool OutputCreate(OutputFile& out, const char* path, bool discard, bool no_replace);

// Writes the pending bytes; false (and write_failed set) on an error.
bool OutputFlush(OutputFile& out);

// The buffer has this many bytes of room past `capacity`, so a block decoder
// may store a whole vector there; only bytes below `fill` are ever written.
constexpr std::size_t kOutputSlack = 64;

// For tests: parts started from now on flush every `bytes` bytes (1 to
// kOutputBlockSize; 0 restores the normal size).
void OutputSetBlockSize(std::size_t bytes);

inline void OutputPutByte(OutputFile& out, unsigned char byte) {
    if (out.fill == out.capacity) OutputFlush(out);
    out.data[out.fill++] = byte;
    ++out.bytes;
}

// The last `count` bytes put are not the part's after all (a decoder read
// past the body's end): they are dropped, from the buffer or, when it was
// flushed meanwhile, from the file at the commit.
void OutputTakeBack(OutputFile& out, std::size_t count);

// Finishes the part: flush, name it under the wanted name or the next free
// one (`memory` says where to start), close. On success final_path
// holds where it landed. False on any failure (os_error set), with nothing
// of the part left and whatever stood at the path as it was.
bool OutputCommit(OutputFile& out, const OutputRules& rules, OutputMemory& memory);

// Abandons the part: nothing of it is kept. Safe to call at any time.
void OutputDiscard(OutputFile& out);

// The name a part wanted at `path` would get if committed now under
// `rules`, found by looking only: nothing is created. A planned name counts
// as taken for later plans with the same `memory`, so a dry run plans what a
// real run would do. False (errno in *os_error) when the folder cannot be
// looked into or no name fits.
bool OutputPlanName(const char* path, const OutputRules& rules, OutputMemory& memory, char* planned,
                    std::size_t capacity, int* os_error);

// The file-system calls the output path makes, so that tests can count
// them and play file systems that lack some of them. Null restores the
// system's own.
struct OutputSystemCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
    int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to,
                     unsigned flags);
    int (*unlinkat)(int folder, const char* name, int flags);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
    int (*fsync)(int fd);
};
void OutputUseSystemCalls(const OutputSystemCalls* calls);
