#pragma once

#include <cstddef>

// Starts a detached helper thread for the engine's reads or writes. Every
// signal is blocked in it, so that signals (an interrupt, a file size
// limit's SIGXFSZ) go to the program's own thread and a write past a limit
// fails with an error instead of ending the program. The thread needs
// little stack: it only waits and calls read or write (or runs a decode
// kernel). `argument` is handed to `thread_main`. False when no thread could
// be started; the caller then does the work itself.
bool StartIoThread(void* (*thread_main)(void*), void* argument = nullptr);

// Blocks smaller than this are read and written by the engine's own thread:
// handing them to a reader or writer thread would cost more than the read or
// write. Normal blocks are far larger; only tests make smaller ones.
std::size_t SmallestOverlappedBlock();

// For tests and fuzzing: threads take blocks from `bytes` bytes up (1: every
// block, however small); 0 restores the normal threshold.
void SetSmallestOverlappedBlock(std::size_t bytes);
