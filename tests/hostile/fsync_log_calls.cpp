// Loaded into korvex-cli with LD_PRELOAD, this notes every fsync the program
// makes, with what the descriptor is (a file or a folder), as a line in the
// file named by KORVEX_FSYNC_LOG, then makes the real call.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

extern "C" int fsync(int fd) {
    using FsyncFunction = int (*)(int);
    static FsyncFunction real = reinterpret_cast<FsyncFunction>(dlsym(RTLD_NEXT, "fsync"));
    if (const char* log = getenv("KORVEX_FSYNC_LOG")) {
        struct stat st;
        const char* what = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "folder\n" : "file\n";
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            ssize_t ignored = write(out, what, std::strlen(what));
            (void)ignored;
            close(out);
        }
    }
    return real(fd);
}
