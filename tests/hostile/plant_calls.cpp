// Loaded into korvex-cli with LD_PRELOAD, this plays another program that
// puts a new file of its own at a name just before korvex-cli renames or
// swaps a part onto it: at the first renameat2 onto a name ending in
// KORVEX_PLANT_NAME, whatever stands there is replaced by a new file
// holding "planted". Then the real call is made. With KORVEX_KILL_AT_RENAME
// set instead, the first renameat2 kills the process with SIGKILL first.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) {
    using RenameFunction = int (*)(int, const char*, int, const char*, unsigned);
    static RenameFunction real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "renameat2"));
    static bool planted = false;
    if (getenv("KORVEX_KILL_AT_RENAME")) kill(getpid(), SIGKILL);
    const char* name = getenv("KORVEX_PLANT_NAME");
    std::size_t length = name ? std::strlen(name) : 0;
    std::size_t to_length = std::strlen(to);
    if (!planted && name && to_length >= length &&
        std::strcmp(to + to_length - length, name) == 0) {
        planted = true;
        unlinkat(to_folder, to, 0);
        int fd = openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = write(fd, "planted", 7);
            (void)ignored;
            close(fd);
        }
    }
    return real(from_folder, from, to_folder, to, flags);
}
