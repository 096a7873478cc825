#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app_state.h"
#include "engine_limits.h"

namespace {

// One input is open at a time, so one buffer serves every run.
alignas(4096) unsigned char input_buffer[kInputBlockSize + kInputSlack];
std::size_t input_block_size = kInputBlockSize;

}  // namespace

void InputSetBlockSize(std::size_t bytes) {
    input_block_size = bytes == 0 || bytes > kInputBlockSize ? kInputBlockSize : bytes;
}

bool InputOpen(InputStream& in, const char* path) {
    in = InputStream{};
    in.fd = -1;
    // Non-blocking so that a FIFO without a writer cannot hang the open; it is
    // refused below like every other file that is not a regular one.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // A folder, or a stream that cannot be read twice.
        error = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    in.fd = fd;
    in.is_open = 1;
    in.size = static_cast<std::uint64_t>(st.st_size);
    in.dev = st.st_dev;
    in.ino = st.st_ino;
    in.data = input_buffer;
    return true;
}

void InputClose(InputStream& in) {
    if (in.is_open) close(in.fd);
    in.is_open = 0;
    in.fd = -1;
    in.pos = in.end = 0;
}

bool InputRefill(InputStream& in) {
    if (!in.is_open || in.read_failed) return false;
    // An abort is noticed here too, so that a long stretch the scanner or
    // the decoder only skips over cannot hold it up.
    if (RunAborted()) return false;
    in.data_offset += in.end;
    in.pos = in.end = 0;
    for (;;) {
        ssize_t got = read(in.fd, input_buffer, input_block_size);
        if (got > 0) {
            in.end = static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) return false;
        if (errno == EINTR) {
            if (RunAborted()) return false;
            continue;
        }
        in.read_failed = 1;
        return false;
    }
}

std::size_t InputReadLine(InputStream& in, char* line, std::size_t capacity) {
    std::size_t stored = 0;
    while (stored + 1 < capacity) {
        if (in.pos == in.end && !InputRefill(in)) break;
        // Take as much of the buffer as the line and the room allow at once.
        std::size_t room = capacity - 1 - stored;
        std::size_t avail = in.end - in.pos;
        std::size_t take = avail < room ? avail : room;
        const unsigned char* from = in.data + in.pos;
        const void* newline = std::memchr(from, '\n', take);
        if (newline) take = static_cast<const unsigned char*>(newline) - from + 1;
        std::memcpy(line + stored, from, take);
        stored += take;
        in.pos += take;
        if (newline) break;
    }
    if (capacity > 0) line[stored] = '\0';
    return stored;
}

std::uint64_t InputTell(const InputStream& in) {
    return in.data_offset + in.pos;
}

void InputSeek(InputStream& in, std::uint64_t position) {
    if (position >= in.data_offset && position <= in.data_offset + in.end) {
        in.pos = static_cast<std::size_t>(position - in.data_offset);
        return;
    }
    // Outside the buffer (the line began in the previous block): read again
    // from there.
    if (lseek(in.fd, static_cast<off_t>(position), SEEK_SET) < 0) {
        in.read_failed = 1;
        return;
    }
    in.data_offset = position;
    in.pos = in.end = 0;
}
