#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_limits.h"

// The output of one part. It is written to a new temporary file beside the
// chosen path and renamed over it only when the part is complete, so a part
// that fails never leaves a half-written file and never destroys the file
// it was to replace.
struct OutputFile {
    int fd;
    std::int16_t is_open;
    std::int16_t discard;       // count the bytes, write nothing
    std::int16_t write_failed;  // a write failed: the part cannot be committed
    unsigned char* data;        // fixed block buffer; bytes [0, fill) pending
    std::size_t fill;
    std::size_t capacity;  // the buffer is flushed when fill reaches it
    std::uint64_t bytes;   // bytes of this part so far
    char temp_path[kPathCapacity + 32];
    char final_path[kPathCapacity + 32];
};

// Starts a part to be saved at `path`. Fails when the path cannot take a
// file: its folder is missing or unwritable, it names a folder, or (with
// `no_replace`) something already stands there. With `discard` nothing is
// created and every call succeeds.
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

// Finishes the part: flush, close, and rename into place (refusing to
// replace anything when `no_replace`). False on any failure, with the
// temporary file removed and the chosen path as it was.
bool OutputCommit(OutputFile& out, bool no_replace);

// Abandons the part: closes and removes the temporary file.
void OutputDiscard(OutputFile& out);
