#include "write_behind.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>

#include "io_thread.h"
#include "system_calls.h"

namespace {

constexpr int kBufferCount = 3;

// One file is written at a time, so one set of buffers serves every part.
alignas(
    4096) unsigned char buffers[kBufferCount][PageRounded(kOutputBlockSize + kWriteBehindSlack)];

struct Job {
    WriteCall write_call;
    int fd;
    const unsigned char* data;
    std::size_t length;
};

// Plain POSIX objects: they need no destructor, so the writer may still wait
// on them while the program exits.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t job_queued = PTHREAD_COND_INITIALIZER;
pthread_cond_t job_done = PTHREAD_COND_INITIALIZER;

// Guarded by `lock`: the jobs waiting (oldest first), and the buffer the
// writer is writing, if any.
Job queue[kBufferCount];
int queue_head = 0;
int queue_length = 0;
const unsigned char* being_written = nullptr;
enum class Writer { kNotStarted, kRunning, kUnavailable } writer = Writer::kNotStarted;

int file_fd = -1;
WriteCall file_write = nullptr;
std::atomic<bool> failed{false};
std::atomic<int> failure_errno{0};

// Writes all of it; on a failure notes the file as failed. Every failure
// here is a write's, so its errno is all there is to keep across threads.
bool WriteAll(WriteCall write_call, int fd, const unsigned char* data, std::size_t length) {
    SystemError error = ::WriteAll(fd, data, length, write_call);
    if (!Failed(error)) return true;
    failure_errno.store(error.code);
    failed.store(true);
    return false;
}

void* WriterMain(void*) {
    pthread_mutex_lock(&lock);
    for (;;) {
        while (queue_length == 0) pthread_cond_wait(&job_queued, &lock);
        Job job = queue[queue_head];
        queue_head = (queue_head + 1) % kBufferCount;
        --queue_length;
        being_written = job.data;
        pthread_mutex_unlock(&lock);
        // After a failure the rest of the file is pointless: the part is lost.
        if (!failed.load()) WriteAll(job.write_call, job.fd, job.data, job.length);
        pthread_mutex_lock(&lock);
        being_written = nullptr;
        pthread_cond_broadcast(&job_done);
    }
}

void StartWriter() {
    writer = StartIoThread(WriterMain) ? Writer::kRunning : Writer::kUnavailable;
}

bool InUse(const unsigned char* buffer) {
    if (buffer == being_written) return true;
    for (int i = 0; i < queue_length; ++i)
        if (queue[(queue_head + i) % kBufferCount].data == buffer) return true;
    return false;
}

// Waits until the writer is idle. Called with `lock` held.
void WaitUntilIdle() {
    while (queue_length != 0 || being_written != nullptr) pthread_cond_wait(&job_done, &lock);
}

}  // namespace

unsigned char* WriteBehindBegin(int fd, WriteCall write_call) {
    pthread_mutex_lock(&lock);
    assert(queue_length == 0 && being_written == nullptr);
    file_fd = fd;
    file_write = write_call;
    failed.store(false);
    failure_errno.store(0);
    pthread_mutex_unlock(&lock);
    return buffers[0];
}

unsigned char* WriteBehindHand(unsigned char* buffer, std::size_t length) {
    pthread_mutex_lock(&lock);
    if (writer == Writer::kNotStarted && length >= SmallestOverlappedBlock()) StartWriter();
    if (writer != Writer::kRunning || length < SmallestOverlappedBlock()) {
        // No thread to be had, or too little to pay for one: the caller
        // writes, after what is queued.
        WaitUntilIdle();
        pthread_mutex_unlock(&lock);
        if (!failed.load()) WriteAll(file_write, file_fd, buffer, length);
        return buffer;
    }
    queue[(queue_head + queue_length) % kBufferCount] = {file_write, file_fd, buffer, length};
    ++queue_length;
    pthread_cond_signal(&job_queued);
    while (queue_length + (being_written != nullptr ? 1 : 0) == kBufferCount)
        pthread_cond_wait(&job_done, &lock);
    unsigned char* next = nullptr;
    for (auto& candidate : buffers) {
        if (!InUse(candidate)) {
            next = candidate;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    assert(next != nullptr);
    return next;
}

bool WriteBehindFailed() {
    return failed.load();
}

SystemError WriteBehindError() {
    int code = failure_errno.load();
    return code != 0 ? SystemError{code, "write"} : kNoError;
}

bool WriteBehindFinish(unsigned char* buffer, std::size_t length) {
    pthread_mutex_lock(&lock);
    WaitUntilIdle();
    pthread_mutex_unlock(&lock);
    if (length != 0 && !failed.load()) WriteAll(file_write, file_fd, buffer, length);
    return !failed.load();
}

int WriteBehindQueued() {
    pthread_mutex_lock(&lock);
    int queued = queue_length;
    pthread_mutex_unlock(&lock);
    return queued;
}

void WriteBehindCancel() {
    pthread_mutex_lock(&lock);
    queue_length = 0;
    WaitUntilIdle();
    pthread_mutex_unlock(&lock);
}
