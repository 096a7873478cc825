#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

alignas(4096) unsigned char output_buffer[kOutputBlockSize + kOutputSlack];
std::size_t output_block_size = kOutputBlockSize;

constexpr char kTempSuffix[] = ".korvex-XXXXXX";

// Copies `text` into `buffer` of `capacity` bytes; false when it does not fit.
bool CopyWhole(char* buffer, std::size_t capacity, const char* text) {
    std::size_t length = std::strlen(text);
    if (length + 1 > capacity) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

// The permissions a newly created file would get (mkstemp gives 0600).
mode_t NewFileMode() {
    static mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Renames without ever replacing what stands at `to`; a link counts as
// standing there, so nothing is followed.
bool RenameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails when the name exists.
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        ssize_t done = write(fd, data, length);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

void CloseAndRemove(OutputFile& out) {
    if (out.is_open && !out.discard) {
        close(out.fd);
        unlink(out.temp_path);
    }
    out.is_open = 0;
    out.fd = -1;
    out.fill = 0;
}

}  // namespace

void OutputSetBlockSize(std::size_t bytes) {
    output_block_size = bytes == 0 || bytes > kOutputBlockSize ? kOutputBlockSize : bytes;
}

bool OutputCreate(OutputFile& out, const char* path, bool discard, bool no_replace) {
    out = OutputFile{};
    out.fd = -1;
    out.data = output_buffer;
    out.capacity = output_block_size;
    out.discard = discard ? 1 : 0;
    if (!CopyWhole(out.final_path, sizeof out.final_path, path)) return false;
    if (discard) {
        out.is_open = 1;
        return true;
    }
    // A path ending in a separator, or naming a folder, cannot take the part.
    std::size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/') return false;
    struct stat st;
    if (lstat(path, &st) == 0 && (no_replace || S_ISDIR(st.st_mode))) return false;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return false;

    // The temporary file goes into the chosen file's folder so that the final
    // rename stays on one file system.
    const char* slash = std::strrchr(path, '/');
    std::size_t folder_length = slash ? static_cast<std::size_t>(slash - path) + 1 : 0;
    if (folder_length + sizeof kTempSuffix > sizeof out.temp_path) return false;
    std::memcpy(out.temp_path, path, folder_length);
    std::memcpy(out.temp_path + folder_length, kTempSuffix, sizeof kTempSuffix);
    int fd = mkostemp(out.temp_path, O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, NewFileMode());
    out.fd = fd;
    out.is_open = 1;
    return true;
}

bool OutputFlush(OutputFile& out) {
    if (out.fill == 0) return !out.write_failed;
    if (!out.discard && !out.write_failed && !WriteAll(out.fd, out.data, out.fill)) {
        out.write_failed = 1;
    }
    out.fill = 0;
    return !out.write_failed;
}

bool OutputCommit(OutputFile& out, bool no_replace) {
    if (!out.is_open) return false;
    if (out.discard) {
        out.is_open = 0;
        return true;
    }
    bool ok = OutputFlush(out);
    int fd = out.fd;
    out.is_open = 0;
    out.fd = -1;
    if (close(fd) != 0) ok = false;
    if (ok) {
        ok = no_replace ? RenameNoReplace(out.temp_path, out.final_path)
                        : rename(out.temp_path, out.final_path) == 0;
    }
    if (!ok) unlink(out.temp_path);
    return ok;
}

void OutputDiscard(OutputFile& out) {
    CloseAndRemove(out);
}
