// Loaded into korvex-cli with LD_PRELOAD, this makes every file system look
// like FAT to it: no unnamed files (O_TMPFILE), no renames that refuse to
// replace (RENAME_NOREPLACE), no hard links. Everything else is the real
// call, so the program runs on a real file system with those calls missing.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace {

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int OpenAt(const char* name, int folder, const char* path, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    using OpenatFunction = int (*)(int, const char*, int, ...);
    static OpenatFunction real = Next<OpenatFunction>(name);
    return real(folder, path, flags, mode);
}

}  // namespace

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    return OpenAt("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    return OpenAt("openat64", folder, path, flags, mode);
}

int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return renameat(from_folder, from, to_folder, to);
}

}  // extern "C"
