// The least a saved part costs the system here: for each input, the calls
// korvex-cli cannot do without for a small part written the way it writes
// (open the input, learn its size, read it; an unnamed file in the output
// folder, one write of three quarters of the input's size, the link that
// names it; two closes), with no decoding, no scanning and no checks.
//
//   file_floor [--looks] OUTPUT_FOLDER INPUT...
//
// With --looks it also makes the two looks by path korvex-cli makes for each
// part to keep its guarantees: at the part's end, whether the input's name
// still leads to the file read, and, after the link, whether the output
// folder's path still leads to the folder written into (a look by path
// walks every component of the path again).
//
// Prints the microseconds per input on stdout. bench/many_parts.py runs it
// beside korvex-cli on the same inputs, also as 15 processes into one folder
// (each names its files after its process id, so none collide).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Names the unnamed file: directly where the process may, else through its
// /proc entry, as korvex-cli does.
bool Link(int fd, int folder, const char* name) {
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return true;
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc_path, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool looks = argc > 1 && std::strcmp(argv[1], "--looks") == 0;
    if (looks) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: file_floor [--looks] OUTPUT_FOLDER INPUT...\n");
        return 2;
    }
    int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> buffer(1 << 19);
    auto start = std::chrono::steady_clock::now();
    for (int i = 2; i < argc; ++i) {
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        ssize_t got = pread(in, buffer.data(), buffer.size(), 0);
        int out = openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        struct stat now;
        if (looks && stat(argv[i], &now) != 0) {
            std::perror(argv[i]);
            return 1;
        }
        // Named per process, so that several of them can share one folder.
        char name[48];
        std::snprintf(name, sizeof name, "floor%ld-%07d", static_cast<long>(getpid()), i);
        if (got < 0 || out < 0 ||
            write(out, buffer.data(), static_cast<std::size_t>(got) / 4 * 3) < 0 ||
            !Link(out, folder, name)) {
            std::perror(argv[i]);
            return 1;
        }
        close(out);
        if (looks && stat(argv[1], &now) != 0) {
            std::perror(argv[1]);
            return 1;
        }
        close(in);
    }
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", spent.count() / (argc - 2));
    close(folder);
    return 0;
}
