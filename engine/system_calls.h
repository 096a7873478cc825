#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "system_error.h"

// Every system call the engine and the command line make on files goes
// through this one table, so that a test can count the calls, play a file
// system that lacks some of them, or make any of them fail (EINTR, a short
// write, a write of nothing, ENOSPC, EIO, a failing close).
//
// Left outside it: the terminal and standard output (isatty, tcgetattr,
// the line editor, stdio writes), signals and processes (and the removal
// of a part's files from a signal handler, which calls the system directly
// while a test may be changing the table), which no test plays as a file
// system; and the one read of the kernel's boot id, which only names the
// run.
struct SystemCalls {
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*linkat)(int from_folder, const char* from, int to_folder, const char* to, int flags);
    int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to,
                     unsigned flags);
    int (*unlinkat)(int folder, const char* name, int flags);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
    int (*fsync)(int fd);
    ssize_t (*read)(int fd, void* data, std::size_t length);
    ssize_t (*pread)(int fd, void* data, std::size_t length, off_t offset);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int folder, const char* name, struct stat* st, int flags);
    int (*close)(int fd);
    int (*mkdirat)(int folder, const char* name, mode_t mode);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t length, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    // fcntl with an int argument (none is read for F_GETFL).
    int (*fcntl)(int fd, int command, int argument);
    int (*ftruncate)(int fd, off_t length);
    int (*poll)(pollfd* fds, nfds_t count, int timeout);
    DIR* (*opendir)(const char* name);
    DIR* (*fdopendir)(int fd);
    // Null with errno unchanged at the end, with errno set on a failure.
    dirent* (*readdir)(DIR* folder);
    int (*closedir)(DIR* folder);
};

// The table in use: the system's own calls, or those a test installed.
const SystemCalls& Sys();

// Installs `calls` (null: the system's own). A null entry in it stands for
// the system's own call, so a test names only the calls it plays.
void UseSystemCalls(const SystemCalls* calls);

// Repeats `call` while it fails with EINTR: for calls that a signal may
// interrupt but that the program wants finished (a signal that ends the
// run is noticed by the caller afterwards).
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

using WriteFunction = ssize_t (*)(int fd, const void* data, std::size_t length);

// Writes all `length` bytes of `data` to `fd` with `write` (by default the
// table's), however many calls it takes. No failure when all were written,
// otherwise the failing call's; a write that writes nothing at all is a
// failure (EIO), never a reason to try forever.
SystemError WriteAll(int fd, const void* data, std::size_t length, WriteFunction write = nullptr);

// The same at `offset`, with the table's pwrite; the descriptor's position
// stays where it was.
SystemError WriteAllAt(int fd, const void* data, std::size_t length, off_t offset);

// An unnamed temporary file in $TMPDIR (or /tmp), open for reading and
// writing at offset 0 (O_TMPFILE; on a file system without unnamed files a
// named one, unlinked at once), so that it goes however the program ends:
// its descriptor, or why none can be made.
ErrorOr<int> OpenUnnamedTemporaryFile();

// Closes `fd`: no failure, or the failing close's. A close is never
// repeated (on Linux the descriptor is gone even when it reports EINTR).
SystemError CloseFile(int fd);
