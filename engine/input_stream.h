#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_limits.h"
#include "system_error.h"

// The input file, read in large blocks into fixed, page-aligned buffers.
// Byte reads, line reads and repositioning all work on the current block, so
// the scanner and the body decoder share it; while they do, a reader thread
// reads the next block into the other buffer. What the stream shows (the
// blocks, the positions, where a read error appears) is what reading one
// block at a time at each refill shows.
struct InputStream {
    int fd;
    std::int16_t is_open;
    std::int16_t read_failed;  // a read returned an error (not the end), or `cut`
    std::int16_t cut;          // the file was cut short or replaced while read
    // Why the stream could not be opened, or why reading it failed: the
    // failing call (a read, or the look that found the file cut short or
    // gone); none for a file found shorter or replaced by the look.
    SystemError error;
    std::uint64_t size;  // length when opened
    std::uint64_t dev;   // identity of the file opened
    std::uint64_t ino;
    std::int16_t by_name;       // opened by InputOpen: the path names the file
    const char* path;           // that path (the caller's, kept while open), or null
    std::uint64_t seen_size;    // its length at the last look
    const unsigned char* data;  // the buffer; bytes [pos, end) are unread
    std::size_t pos;
    std::size_t end;
    std::uint64_t data_offset;  // file position of data[0]
    std::uint64_t end_offset;   // where a read found the end (UINT64_MAX while not found)
    std::int16_t nonblocking;   // opened not to wait (O_NONBLOCK still set)
    std::int16_t limited;       // reads end at `limit`, as if the file ended there
    std::uint64_t limit;
};

// The buffer has this many readable bytes past the block, so a block decoder
// may load a whole vector at any position below `end`; the bytes past `end`
// are stale and must be ignored.
constexpr std::size_t kInputSlack = 64;

// For tests: reads from now on take at most `bytes` bytes (1 to
// kInputBlockSize; 0 restores the normal size), so block ends fall anywhere.
void InputSetBlockSize(std::size_t bytes);

// The size of the blocks read (kInputBlockSize unless a test set another).
std::size_t InputBlockSize();

// For the block workers, which read the blocks themselves: whether the
// input is still the file opened, as every block after the first is
// checked (not shorter than `read_to` or than at the last look, and still
// named by its path).
bool InputStillTheFile(InputStream& in, std::uint64_t read_to);

// For the block workers: the reading goes on at `position`, the stream's
// buffer and the block read ahead given up, as after a seek outside the
// buffer.
void InputRestartAt(InputStream& in, std::uint64_t position);

// The size of each of the stream's two buffers.
constexpr std::size_t kInputBufferSize = PageRounded(kInputBlockSize + kInputSlack);

// For the block workers, when the stream's block is used up: waits for a
// block read ahead to be read and gives it up, and lends the stream's two
// buffers (kInputBufferSize bytes each) until InputRestartAt.
void InputLendBuffers(unsigned char* buffers[2]);

// Opens a regular file for reading. Anything else (a directory, a device,
// a pipe) and any failure give false with the stream closed and `error` the
// reason (EISDIR for a directory, ESPIPE for any other file that is not a
// regular one). `path` must stay valid while the stream is open: the name
// is checked at every block to still lead to the file.
bool InputOpen(InputStream& in, const char* path);

// Takes over `fd`, open for reading at offset 0, as InputOpen would have
// opened it: the same checks, and on failure `fd` is closed (`error` says
// why it was refused; a failing close of it changes nothing).
bool InputAdopt(InputStream& in, int fd);

// Takes over `fd`, which the caller has just opened from the input's path as
// InputOpen does (read-only, O_NONBLOCK, O_NOCTTY) and found to be the
// regular file `st` (its fstat): the stream is as if InputOpen had opened
// it from `path`, which goes on naming the file.
struct stat;
bool InputAdoptOpened(InputStream& in, int fd, const struct stat& st, const char* path);

void InputClose(InputStream& in);

// Moves on to the next block; false at the end of the input or on a read
// error. `data` may point to the other buffer afterwards.
bool InputRefill(InputStream& in);

// The next byte 0-255, or -1 at the end of the input or on a read error.
inline int InputGetByte(InputStream& in) {
    if (in.pos == in.end && !InputRefill(in)) return -1;
    return in.data[in.pos++];
}

// Reads like fgets: bytes up to and including the next '\n', or until
// capacity - 1 bytes are stored, or to the end of the input. The line is
// terminated; the result is the number of bytes stored (0 at the end).
std::size_t InputReadLine(InputStream& in, char* line, std::size_t capacity);

// From now on the input shows no byte at or after `limit` (the reading is
// at or before it): a decoder reads to there as to the end of the file.
// InputUnlimit shows the rest again.
void InputLimit(InputStream& in, std::uint64_t limit);
void InputUnlimit(InputStream& in);

std::uint64_t InputTell(const InputStream& in);
void InputSeek(InputStream& in, std::uint64_t position);
