#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>

// Starts a detached helper thread for the engine's reads or writes. Every
// signal is blocked in it, so that signals (an interrupt, a file size
// limit's SIGXFSZ) go to the program's own thread and a write past a limit
// fails with an error instead of ending the program. The thread needs
// little stack: it only waits and calls read or write. False when no thread
// could be started; the caller then does the work itself.
bool StartIoThread(void* (*thread_main)(void*));

// Blocks smaller than this are read and written by the engine's own thread:
// handing them to a reader or writer thread would cost more than the read or
// write. Normal blocks are far larger; only tests make smaller ones.
std::size_t SmallestOverlappedBlock();

// For tests and fuzzing: threads take blocks from `bytes` bytes up (1: every
// block, however small); 0 restores the normal threshold.
void SetSmallestOverlappedBlock(std::size_t bytes);

// Waiting between the engine's thread and a reader or writer thread. Each
// side bumps a change count, holding the lock, whenever it signals the
// other. Called with `lock` held where a condition wait would follow: spins
// while the count stays the same, with the lock released, for at most a
// couple of hundred microseconds, and returns with the lock held again; the
// caller then checks its condition and waits on it as before. The other
// side is usually that close to done, and going to sleep and being woken
// through the system costs more than that.
void SpinWhileUnchanged(pthread_mutex_t* lock, const std::atomic<unsigned>& changes);

// For tests: how long SpinWhileUnchanged spins (0: not at all; negative:
// the normal time).
void SetSpinTime(std::chrono::microseconds time);
