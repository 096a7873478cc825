/*
 * Keeps one table of system calls for files and builds on it the helpers that write a whole
 * buffer, close a descriptor and make a temporary file. The table starts as the system's own
 * calls; UseSystemCalls changes it in place, so a reference from Sys shows the change at once. The
 * helpers read the table when they run and return a failure as a SystemError, taken from errno
 * before another call can change it.
 */
#include "system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace {

// In the C library openat takes variable arguments, so its address does not fit the table's
// four-argument pointer; this wrapper gives it a fixed form. SystemFcntl is there for the same
// reason.
int SystemOpenat(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
}
int SystemRenameat2(int from_folder, const char* from, int to_folder, const char* to,
                    unsigned flags) {
    return ::renameat2(from_folder, from, to_folder, to, flags);
}
ssize_t SystemWrite(int fd, const void* data, std::size_t length) {
    return ::write(fd, data, length);
}
ssize_t SystemRead(int fd, void* data, std::size_t length) {
    return ::read(fd, data, length);
}
ssize_t SystemPread(int fd, void* data, std::size_t length, off_t offset) {
    return ::pread(fd, data, length, offset);
}
int SystemFstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int SystemFstatat(int folder, const char* name, struct stat* st, int flags) {
    return ::fstatat(folder, name, st, flags);
}
ssize_t SystemPwrite(int fd, const void* data, std::size_t length, off_t offset) {
    return ::pwrite(fd, data, length, offset);
}
off_t SystemLseek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int SystemFcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}
int SystemFtruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

// The entries go by position and must follow the member order of SystemCalls; fsync and close have
// the same type, so swapping them would still compile.
constexpr SystemCalls kSystemCalls = {
    SystemOpenat, ::linkat,    SystemRenameat2, ::unlinkat,      SystemWrite, ::fsync,
    SystemRead,   SystemPread, SystemFstat,     SystemFstatat,   ::close,     ::mkdirat,
    SystemPwrite, SystemLseek, SystemFcntl,     SystemFtruncate, ::poll,      ::opendir,
    ::fdopendir,  ::readdir,   ::closedir,
};

SystemCalls active = kSystemCalls;

// Each of `entries` from `given`, or the system's own call where it is null.
template <auto... entries>
void TakeEach(SystemCalls& into, const SystemCalls& given) {
    ((into.*entries = given.*entries ? given.*entries : kSystemCalls.*entries), ...);
}

}  // namespace

const SystemCalls& Sys() {
    return active;
}

void UseSystemCalls(const SystemCalls* calls) {
    if (!calls) {
        active = kSystemCalls;
        return;
    }
    // A member left out of this list would keep what an earlier call installed.
    TakeEach<&SystemCalls::openat, &SystemCalls::linkat, &SystemCalls::renameat2,
             &SystemCalls::unlinkat, &SystemCalls::write, &SystemCalls::fsync, &SystemCalls::read,
             &SystemCalls::pread, &SystemCalls::fstat, &SystemCalls::fstatat, &SystemCalls::close,
             &SystemCalls::mkdirat, &SystemCalls::pwrite, &SystemCalls::lseek, &SystemCalls::fcntl,
             &SystemCalls::ftruncate, &SystemCalls::poll, &SystemCalls::opendir,
             &SystemCalls::fdopendir, &SystemCalls::readdir, &SystemCalls::closedir>(active,
                                                                                     *calls);
}

SystemError WriteAll(int fd, const void* data, std::size_t length, WriteFunction write) {
    if (!write) write = active.write;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        ssize_t done = RetryOnEintr([&] { return write(fd, bytes, length); });
        if (done < 0) return ErrorOfCall("write");
        if (done == 0) return SystemError{EIO, "write"};
        // After a short write the loop goes on behind the bytes taken: with 10 to write and 4
        // done, 6 remain.
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return kNoError;
}

SystemError WriteAllAt(int fd, const void* data, std::size_t length, off_t offset) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        ssize_t done = RetryOnEintr([&] { return active.pwrite(fd, bytes, length, offset); });
        if (done < 0) return ErrorOfCall("pwrite");
        if (done == 0) return SystemError{EIO, "pwrite"};
        bytes += done;
        length -= static_cast<std::size_t>(done);
        // pwrite does not move the descriptor's position, so the offset has to advance with the
        // data.
        offset += done;
    }
    return kNoError;
}

SystemError CloseFile(int fd) {
    if (active.close(fd) == 0 || errno == EINTR) return kNoError;
    return ErrorOfCall("close");
}

ErrorOr<int> OpenUnnamedTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    if (!folder || folder[0] == '\0') folder = "/tmp";
    int fd = active.openat(AT_FDCWD, folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return {fd, kNoError};
    // These errors can mean that O_TMPFILE is not supported here, so a named file is tried;
    // another one, such as EACCES, is reported as it is.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return {-1, ErrorOfCall("openat")};
    // A file system without unnamed files: a named one, unlinked at once.
    char pattern[4096];
    constexpr char kTemplate[] = "/korvex-XXXXXX";
    std::size_t length = strnlen(folder, sizeof pattern);
    // sizeof counts the template's terminator, so the folder may have up to 4096 - 15 = 4081
    // bytes.
    if (length + sizeof kTemplate > sizeof pattern) return {-1, ErrorOfCode(ENAMETOOLONG)};
    std::memcpy(pattern, folder, length);
    std::memcpy(pattern + length, kTemplate, sizeof kTemplate);
    fd = mkostemp(pattern, O_CLOEXEC);
    if (fd < 0) return {-1, ErrorOfCall("mkostemp")};
    // mkostemp has put the real name into the pattern; the open descriptor keeps the file alive
    // without it.
    active.unlinkat(AT_FDCWD, pattern, 0);
    return {fd, kNoError};
}
