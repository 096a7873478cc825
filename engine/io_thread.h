#pragma once

// Starts a detached helper thread for the engine's reads or writes. Every
// signal is blocked in it, so that signals (an interrupt, a file size
// limit's SIGXFSZ) go to the program's own thread and a write past a limit
// fails with an error instead of ending the program. The thread needs
// little stack: it only waits and calls read or write. False when no thread
// could be started; the caller then does the work itself.
bool StartIoThread(void* (*thread_main)(void*));
