#include "input_stream.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app_state.h"
#include "engine_limits.h"
#include "io_thread.h"
#include "system_calls.h"

namespace {

// One input is open at a time, so two buffers serve every run: the one the
// stream reads from, and the one the next block is read into meanwhile.
alignas(4096) unsigned char input_buffers[2][kInputBufferSize];
std::size_t input_block_size = kInputBlockSize;

// The read-ahead: while the engine works on one block, a reader thread reads
// the next one. Plain POSIX objects, which need no destructor, so the reader
// may still wait on them while the program exits.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t read_requested = PTHREAD_COND_INITIALIZER;
pthread_cond_t read_done = PTHREAD_COND_INITIALIZER;

// Guarded by `lock`.
struct ReadAhead {
    bool requested;  // a read is asked for or under way
    bool done;       // and has ended, with `got`
    bool abandoned;  // the stream was closed meanwhile: the reader closes `fd`
    int fd;
    unsigned char* buffer;
    std::size_t length;
    std::uint64_t offset;
    ssize_t got;        // bytes read, 0 at the end, -1 on an error
    SystemError error;  // the error
};
ReadAhead ahead{};
enum class Reader { kNotStarted, kRunning, kUnavailable } reader = Reader::kNotStarted;

// A read's result besides bytes, 0 and -1: the run was aborted meanwhile.
constexpr ssize_t kReadAborted = -2;

// Reads up to `length` bytes at `offset`, as one read() would. A read that
// a signal interrupts is tried again, unless (`abortable`) the run has been
// aborted meanwhile. The input is opened not to wait (so that a FIFO cannot
// hang the open), and the flag is left set: a regular file's reads wait
// for the disk whatever it says. A file system that answers EAGAIN all the
// same gets a descriptor that waits, and the read again. -1 with `error`
// on a failure.
ssize_t ReadAt(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset,
               bool abortable, SystemError& error) {
    for (;;) {
        ssize_t got = Sys().pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got >= 0) return got;
        error = ErrorOfCall("pread");
        if (error.code == EAGAIN) {
            int flags = Sys().fcntl(fd, F_GETFL, 0);
            if (flags < 0) {
                error = ErrorOfCall("fcntl");
                return -1;
            }
            // Already waiting, and still EAGAIN: that is the read's answer.
            if (!(flags & O_NONBLOCK)) return -1;
            if (Sys().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                error = ErrorOfCall("fcntl");
                return -1;
            }
            continue;
        }
        if (error.code != EINTR) return -1;
        if (abortable && RunAborted()) return kReadAborted;
    }
}

void* ReaderMain(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
        while (!ahead.requested || ahead.done) pthread_cond_wait(&read_requested, &lock);
        ReadAhead job = ahead;
        pthread_mutex_unlock(&lock);
        // Every signal is blocked here, so nothing interrupts the read.
        SystemError error = kNoError;
        ssize_t got = ReadAt(job.fd, job.buffer, job.length, job.offset, false, error);
        pthread_mutex_lock(&lock);
        if (ahead.abandoned) {
            CloseFile(job.fd);
            ahead = ReadAhead{};
        } else {
            ahead.got = got;
            ahead.error = error;
            ahead.done = true;
        }
        pthread_cond_broadcast(&read_done);
    }
}

// Asks for the block at `offset` to be read into `buffer`. Nothing happens
// where no reader thread can be had: the next refill reads it itself.
void StartReadAhead(int fd, unsigned char* buffer, std::uint64_t offset) {
    pthread_mutex_lock(&lock);
    if (reader == Reader::kNotStarted)
        reader = StartIoThread(ReaderMain) ? Reader::kRunning : Reader::kUnavailable;
    if (reader == Reader::kRunning) {
        ahead = ReadAhead{true, false, false, fd, buffer, input_block_size, offset, 0, kNoError};
        pthread_cond_signal(&read_requested);
    }
    pthread_mutex_unlock(&lock);
}

enum class Taken { kNothing, kRead, kAborted };

// Waits for the read asked for, if any, and takes it out of the way:
// kRead (with its result, and `error` when it failed) when it read
// `length` bytes at `offset` of `fd`.
// A read that takes long (a slow or hung file system) does not hold up an
// abort: kAborted then, with the read left under way.
Taken TakeReadAhead(int fd, std::uint64_t offset, unsigned char*& buffer, ssize_t& got,
                    SystemError& error) {
    pthread_mutex_lock(&lock);
    while (ahead.requested && !ahead.done) {
        if (RunAborted()) {
            pthread_mutex_unlock(&lock);
            return Taken::kAborted;
        }
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20 * 1000 * 1000;
        if (until.tv_nsec >= 1000 * 1000 * 1000) {
            until.tv_nsec -= 1000 * 1000 * 1000;
            ++until.tv_sec;
        }
        pthread_cond_timedwait(&read_done, &lock, &until);
    }
    bool match = ahead.requested && ahead.fd == fd && ahead.offset == offset &&
                 ahead.length == input_block_size;
    if (match) {
        buffer = ahead.buffer;
        got = ahead.got;
        // The error is the caller's, as if it had read itself.
        error = ahead.error;
    }
    ahead.requested = false;
    pthread_mutex_unlock(&lock);
    return match ? Taken::kRead : Taken::kNothing;
}

// Closes `fd` once the reader is done with it: at once, or (a read still
// under way after an abort) by the reader when its read ends.
void CloseAfterReadAhead(int fd) {
    pthread_mutex_lock(&lock);
    bool under_way = ahead.requested && !ahead.done;
    if (under_way)
        ahead.abandoned = true;
    else
        ahead.requested = false;
    pthread_mutex_unlock(&lock);
    if (!under_way) CloseFile(fd);
}

// Waits until an abandoned read has ended: its buffer is needed again.
void WaitForAbandonedRead() {
    pthread_mutex_lock(&lock);
    while (ahead.requested) pthread_cond_wait(&read_done, &lock);
    pthread_mutex_unlock(&lock);
}

unsigned char* OtherBuffer(const unsigned char* buffer) {
    return buffer == input_buffers[0] ? input_buffers[1] : input_buffers[0];
}

// Takes over `fd` once it is known to be a regular file; `known` is its
// fstat when the caller has it already, else null.
bool Adopt(InputStream& in, int fd, const struct stat* known) {
    in = InputStream{};
    in.fd = -1;
    struct stat st {};
    SystemError error = kNoError;
    if (known != nullptr)
        st = *known;
    else if (Sys().fstat(fd, &st) != 0)
        error = ErrorOfCall("fstat");
    // A folder, or a stream that cannot be read twice.
    if (!Failed(error) && !S_ISREG(st.st_mode))
        error = ErrorOfCode(S_ISDIR(st.st_mode) ? EISDIR : ESPIPE);
    if (Failed(error)) {
        CloseFile(fd);
        in.error = error;
        return false;
    }
    in.fd = fd;
    in.end_offset = UINT64_MAX;
    in.is_open = 1;
    in.size = static_cast<std::uint64_t>(st.st_size);
    in.dev = st.st_dev;
    in.ino = st.st_ino;
    in.seen_size = in.size;
    in.data = input_buffers[0];
    return true;
}

// Whether the input is still the file opened, watched at every block after
// the first: it must not be shorter than what has been read of it, nor
// than it was at the last look (a file cut short and grown again since is
// not the file the part came from), and its name must still lead to it.
// False with `error` when a look itself failed (its name gone: ENOENT).
bool StillTheInput(InputStream& in, std::uint64_t read_to, SystemError& error) {
    struct stat now;
    if (Sys().fstat(in.fd, &now) != 0) {
        error = ErrorOfCall("fstat");
        return false;
    }
    std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
    if (size < read_to || size < in.seen_size) return false;
    in.seen_size = size;
    if (!in.path) return true;
    if (Sys().fstatat(AT_FDCWD, in.path, &now, 0) != 0) {
        error = ErrorOfCall("stat");
        return false;
    }
    return now.st_dev == in.dev && now.st_ino == in.ino;
}

}  // namespace

void InputSetBlockSize(std::size_t bytes) {
    input_block_size = bytes == 0 || bytes > kInputBlockSize ? kInputBlockSize : bytes;
}

std::size_t InputBlockSize() {
    return input_block_size;
}

bool InputStillTheFile(InputStream& in, std::uint64_t read_to) {
    // (The block workers' caller hands the block back to the stream, whose
    // own look at the next refill finds the reason again.)
    SystemError unused;
    return StillTheInput(in, read_to, unused);
}

bool InputOpen(InputStream& in, const char* path) {
    WaitForAbandonedRead();
    in = InputStream{};
    in.fd = -1;
    // Non-blocking so that a FIFO without a writer cannot hang the open; it is
    // refused like every other file that is not a regular one.
    int fd = RetryOnEintr([path] {
        return Sys().openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    });
    if (fd < 0) {
        in.error = ErrorOfCall("openat");
        return false;
    }
    if (!Adopt(in, fd, nullptr)) return false;
    in.by_name = 1;
    in.path = path;
    return true;
}

bool InputAdopt(InputStream& in, int fd) {
    return Adopt(in, fd, nullptr);
}

bool InputAdoptOpened(InputStream& in, int fd, const struct stat& st, const char* path) {
    WaitForAbandonedRead();
    if (!Adopt(in, fd, &st)) return false;
    in.by_name = 1;
    in.path = path;
    return true;
}

void InputClose(InputStream& in) {
    if (in.is_open) {
        // The reader must be done with the descriptor before it is closed.
        CloseAfterReadAhead(in.fd);
    }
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
    // A read found the end here already: no need to ask again.
    if (in.data_offset >= in.end_offset) return false;
    if (in.limited && in.data_offset >= in.limit) return false;
    unsigned char* buffer = OtherBuffer(in.data);
    ssize_t got = 0;
    SystemError error = kNoError;
    Taken taken = TakeReadAhead(in.fd, in.data_offset, buffer, got, error);
    if (taken == Taken::kAborted) return false;
    if (taken == Taken::kNothing) {
        buffer = OtherBuffer(in.data);
        got = ReadAt(in.fd, buffer, input_block_size, in.data_offset, true, error);
        if (got == kReadAborted) return false;
    }
    in.data = buffer;
    if (got < 0) {
        in.read_failed = 1;
        in.error = error;
        return false;
    }
    if (got == 0) {
        in.end_offset = in.data_offset;
        return false;
    }
    in.end = static_cast<std::size_t>(got);
    if (in.limited && in.limit - in.data_offset < in.end)
        in.end = static_cast<std::size_t>(in.limit - in.data_offset);
    if (in.data_offset > 0 && !StillTheInput(in, in.data_offset + in.end, error)) {
        // Cut short or replaced: what follows is not the part's.
        in.read_failed = 1;
        in.cut = 1;
        in.error = error;
        in.end = 0;
        return false;
    }
    // A regular file reads short only at its end. One that reached its size
    // when opened ends there, without a read to find that out; one that
    // reads short before it (cut meanwhile) is asked once more, and the
    // part's checks see the cut.
    std::uint64_t reached = in.data_offset + in.end;
    if (in.end < input_block_size && reached >= in.size) in.end_offset = reached;
    // The next block is read while this one is used, unless the file ended
    // with it when it was opened (a small file never wakes the reader; a
    // file that grew since is still read to its new end, one block at a
    // time), or the blocks are too small for a thread to pay (tests).
    std::uint64_t next = in.data_offset + in.end;
    if (next < in.size && input_block_size >= SmallestOverlappedBlock())
        StartReadAhead(in.fd, OtherBuffer(buffer), next);
    return true;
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
        if (newline)
            take = static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - from) + 1;
        std::memcpy(line + stored, from, take);
        stored += take;
        in.pos += take;
        if (newline) break;
    }
    if (capacity > 0) line[stored] = '\0';
    return stored;
}

void InputLimit(InputStream& in, std::uint64_t limit) {
    in.limited = 1;
    in.limit = limit;
    if (limit >= in.data_offset && limit - in.data_offset < in.end)
        in.end = static_cast<std::size_t>(limit - in.data_offset);
}

void InputUnlimit(InputStream& in) {
    in.limited = 0;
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
    // from there. The block read ahead is of no use now.
    InputRestartAt(in, position);
}

void InputLendBuffers(unsigned char* buffers[2]) {
    // A read under way (one an abort left, too) ends first: it reads into
    // one of them.
    pthread_mutex_lock(&lock);
    while (ahead.requested && !ahead.done) pthread_cond_wait(&read_done, &lock);
    ahead.requested = false;
    pthread_mutex_unlock(&lock);
    buffers[0] = input_buffers[0];
    buffers[1] = input_buffers[1];
}

void InputRestartAt(InputStream& in, std::uint64_t position) {
    unsigned char* unused_buffer;
    ssize_t unused_got;
    SystemError unused_error;
    // (After an abort it is left under way; the next refill ends the reads.)
    TakeReadAhead(in.fd, UINT64_MAX, unused_buffer, unused_got, unused_error);
    in.data_offset = position;
    in.pos = in.end = 0;
}
