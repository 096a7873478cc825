#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine_limits.h"
#include "system_calls.h"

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
// replaced unless the rules allow it, and never an input of the run.
//
// Hidden names carry the owner's process id, boot and process namespace
// (".korvex-PID-BOOT-XXXXXX"), so that what a killed process left behind is
// recognised and removed by the next part saved into that folder, and a
// signal handler can remove the current ones (OutputRemoveForSignal).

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
// Room for a hidden name.
constexpr std::size_t kHiddenNameCapacity = 64;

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
constexpr std::size_t kSweptSlots = 1024;
// How long a look at the output folder's path stays good for the next part:
// many small parts in a row then cost one look each, at their end.
constexpr std::int64_t kFolderSeenValidNs = 1000000;
struct OutputMemory {
    std::uint64_t name_key[kFreeNameSlots];    // 0: empty
    std::uint32_t name_next[kFreeNameSlots];   // the N to try first (0: the name itself)
    std::uint64_t written_key[kWrittenSlots];  // 0: empty
    std::uint32_t written_count;
    // The folders already cleared of what killed processes left there.
    std::uint64_t swept_key[kSweptSlots];  // 0: empty
    // The last output folder, held open for the next part there: its path
    // as given, its identity, and its descriptor plus one (0: none).
    int folder_fd_plus_one;
    std::uint64_t folder_dev;
    std::uint64_t folder_ino;
    // When its path was last found leading to it (steady clock, ns; 0:
    // not since it was opened). A part starting within kFolderSeenValidNs
    // of that takes the folder without looking again: as if the folder had
    // been renamed during the part, which the end of every part looks for.
    std::int64_t folder_seen_ns;
    char folder[kPathCapacity];
};

struct OutputFile {
    int fd;         // the part's file
    int folder_fd;  // its folder, held from the start of the part
    std::int16_t is_open;
    std::int16_t discard;          // count the bytes, write nothing
    std::int16_t write_failed;     // a write failed: the part cannot be committed
    std::int16_t cut_at_commit;    // bytes already handed on are cut off at the commit
    std::int16_t bytes_unwatched;  // the watcher is handed no more of this part's bytes
    std::int16_t method;           // an OutputMethod
    std::int16_t owns_folder;      // folder_fd is the part's own, not the run's
    SystemError error;             // the last failure, kNoError when none
    unsigned char* data;           // fixed block buffer; bytes [0, fill) pending
    std::size_t fill;
    // Bytes [0, written_ahead) of the buffer are on the file already (the
    // block workers wrote them): the buffer's fill still counts them, as the
    // flushes fall where they would have fallen, but they are not written
    // again, and their content in the buffer is stale.
    std::size_t written_ahead;
    std::size_t capacity;  // the buffer is flushed when fill reaches it
    std::uint64_t bytes;   // bytes of this part so far
    std::uint64_t folder_dev;
    std::uint64_t folder_ino;
    char folder[kPathCapacity];           // the folder as given, "" for the current one
    char name[kOutputNameCapacity];       // the wanted name in it
    char temp_name[kHiddenNameCapacity];  // the hidden name (kOutputHidden, kOutputReserved)
    char final_path[kPathCapacity + 32];  // the wanted path; after a commit, where it landed
};

// The fields before the names: all that writing and counting a part's bytes
// changes. A body decoded into a buffer of its own, which is never opened,
// named or committed, saves and puts back only these (the names are 8 KiB).
constexpr std::size_t kOutputStateBytes = offsetof(OutputFile, folder);
static_assert(std::is_standard_layout_v<OutputFile> && std::is_trivially_copyable_v<OutputFile>,
              "an OutputFile's fields are copied as bytes");

// A file by its identity.
struct FileIdentity {
    std::uint64_t dev;
    std::uint64_t ino;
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
    // last changed before this moment are replaced (for the command line
    // the start of the run, for the desktop the moment its user confirmed
    // the name); anything else makes the part take a free name.
    std::int64_t replace_before_sec;
    std::int64_t replace_before_nsec;
    // Never replaced either: these files (the run's other inputs), sorted
    // by device and inode.
    const FileIdentity* keep_files;
    std::size_t keep_file_count;
    // Unless this is set (a front end whose user confirms each replacement),
    // a file the run wrote itself is not replaced either, when
    // replace_before is set.
    bool own_files_replaceable;
};

// Sorts `files` for OutputRules::keep_files.
void SortFileIdentities(FileIdentity* files, std::size_t count);

// Starts a part to be saved at `path`. Fails (with `error`) when its folder
// cannot be opened or cannot take a new file, or the path has no name that
// fits. With `discard` nothing is opened and every call succeeds. What
// stands at the path matters only at the commit, except that where files
// may be replaced (not `no_replace`) a path naming a folder is refused here.
//
// With `memory`, the folder is held there for the next part in it (checked
// again with one stat), and the first part of a run in a folder removes
// what killed processes left there.
bool OutputCreate(OutputFile& out, const char* path, bool discard, bool no_replace,
                  OutputMemory* memory = nullptr);

// For tests: how long a look at the output folder's path stays good for
// the next part (0: never; negative: kFolderSeenValidNs again).
void OutputSetFolderSeenValid(std::int64_t nanoseconds);

// Whether the folder of `path` (a part's path, as OutputCreate splits it)
// is the one held in `memory` and its path still leads to it: found as the
// next OutputCreate there would find it, so that a front end that must know
// before each part whether its output folder is still there costs no
// further look.
bool OutputFolderHeld(OutputMemory& memory, const char* path);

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

// For the block workers (block_decoder.cpp), which write the part's bytes
// themselves: writes the pending bytes now, after everything handed to the
// writer thread, so that the file holds every byte of the part so far and
// its descriptor stands at its end; the fill stays. False (write_failed
// set) on an error.
bool OutputWriteOut(OutputFile& out);

// For the block workers: whether a front end watches the part's bytes, and
// hands it `length` bytes of the part, about to be written to its file in
// order.
bool OutputWatchesBytes();
// Whether the front end watches only a first stretch of each part
// (OutputWatcher::bytes_prefix_only).
bool OutputWatchesPrefixOnly();
// Whether a front end reads each part's file while it is made (`started`):
// the bytes must then reach the file front to back.
bool OutputWatchesFile();
void OutputWatchBytes(const unsigned char* data, std::size_t length);

// The last `count` bytes put are not the part's after all (a decoder read
// past the body's end): they are dropped, from the buffer or, when it was
// flushed meanwhile, from the file at the commit.
void OutputTakeBack(OutputFile& out, std::size_t count);

// Finishes the part: flush, name it under the wanted name or the next free
// one (`memory` says where to start), close. On success final_path
// holds where it landed (where its folder went, if it was renamed while
// the part was written). False on any failure (`error` set), with nothing
// of the part left and whatever stood at the path as it was.
bool OutputCommit(OutputFile& out, const OutputRules& rules, OutputMemory& memory);

// Closes the output folder held in `memory`, if any (a long-lived program
// must not keep a removable drive busy between its runs).
void OutputReleaseFolder(OutputMemory& memory);

// Abandons the part: nothing of it is kept. Safe to call at any time.
void OutputDiscard(OutputFile& out);

// The name a part wanted at `path` would get if committed now under
// `rules`, found by looking only: nothing is created. A planned name counts
// as taken for later plans with the same `memory`, so a dry run plans what a
// real run would do. False (the reason in `error`) when the folder cannot
// be looked into or no name fits.
bool OutputPlanName(const char* path, const OutputRules& rules, OutputMemory& memory, char* planned,
                    std::size_t capacity, SystemError& error);

// Removes the hidden and reserved names of the part being written, if any:
// all a signal handler needs to do so that nothing of the part is left.
// Async-signal-safe; the part is lost, and must not be committed after.
void OutputRemoveForSignal();

// The file-system calls the output path makes (system_calls.h), so that
// tests can count them and play file systems that lack some of them. Null
// restores the system's own.
using OutputSystemCalls = SystemCalls;
void OutputUseSystemCalls(const OutputSystemCalls* calls);

// A front end that looks at each part's file while it is made: to hash the
// bytes, or to drop a part it already has. Both are called on the engine's
// thread, with the part's file descriptor (an unnamed file's is open for
// reading too; another may be open for writing only: read it through
// /proc/self/fd/FD then):
// - `started`, by OutputCreate once the file is made (never with discard).
//   The bytes then reach the file front to back: every byte below the
//   file's size is final, so the front end may read them while the part is
//   still being written.
// - `bytes`, with each stretch of the part's bytes in order, from the first
//   to the last, before they are handed on to be written: together they
//   are the whole part.
// - `keep`, by OutputCommit once every one of the part's `bytes` bytes is
//   on the file and before the file is named. False drops the part: nothing
//   of it stays, and the commit succeeds with final_path empty.
// Null (the default) for either: nothing is called, every part is kept.
// With `bytes_prefix_only`, `bytes` needs only a first stretch of each part
// and `keep` reads what it lacks from the file: the engine may stop handing
// a part's bytes where the block workers take over (it hands none of that
// part after), so that they write each block at their own pace.
struct OutputWatcher {
    void (*started)(int fd);
    void (*bytes)(const unsigned char* data, std::size_t length);
    bool (*keep)(int fd, std::uint64_t bytes);
    bool bytes_prefix_only;
};
void OutputWatch(const OutputWatcher* watcher);
