#pragma once

#include <sys/types.h>

#include <cstddef>

#include "engine_limits.h"
#include "system_error.h"

// Writing an output file behind the decoder: a full buffer is handed to a
// writer thread, which writes it while the decoder fills the next one. Three
// fixed buffers turn round: one being filled, one being written, one
// waiting. The writer is started the first time a buffer is handed over, so
// a part that fits one buffer is written by the caller alone, with no thread;
// so is a buffer smaller than SmallestOverlappedBlock() (io_thread.h).
//
// One file at a time: a file is begun, buffers are handed over, and the file
// is ended by WriteBehindFinish (everything written) or WriteBehindCancel
// (what is still queued is dropped). Writes go to the descriptor's current
// position in the order the buffers were handed over.
//
// A failed write is seen by the caller only later, at a later hand-over or
// at the finish: by then one or two further buffers may have been handed
// over. After a failure nothing more of that file is written.

// Each buffer has this many bytes of room past kOutputBlockSize, so a block
// decoder may store a whole vector at its end.
constexpr std::size_t kWriteBehindSlack = 64;

// How a buffer is written: the system's write(), or a test's stand-in.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t length);

// Begins a file written to `fd` with `write_call` (the descriptor stays the
// caller's: it is never closed here). Returns the first empty buffer,
// kOutputBlockSize bytes and the slack. The previous file must have been
// finished or cancelled.
unsigned char* WriteBehindBegin(int fd, WriteCall write_call);

// Queues bytes [0, length) of `buffer` (the one being filled) to be written,
// and returns the next empty buffer, waiting while all three are in use.
unsigned char* WriteBehindHand(unsigned char* buffer, std::size_t length);

// Whether a write of this file has failed so far, and why (kNoError while
// none has).
bool WriteBehindFailed();
SystemError WriteBehindError();

// Waits until every buffer handed over is written, then writes bytes
// [0, length) of `buffer` itself. False when any write of the file failed.
bool WriteBehindFinish(unsigned char* buffer, std::size_t length);

// How many handed-over buffers wait for the writer (not counting the one
// being written): lets a test act at a known moment.
int WriteBehindQueued();

// Drops the buffers not yet being written and waits for the one that is (at
// most one buffer's write), so the caller may close the descriptor at once.
void WriteBehindCancel();
