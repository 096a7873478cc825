/*
 * Two independent pieces: a launcher for detached threads, and a settable block-size threshold
 * that the launcher itself does not consult.
 */
#include "io_thread.h"

#include <pthread.h>
#include <signal.h>

namespace {

constexpr std::size_t kSmallestOverlappedBlock = 4096;
std::size_t smallest_overlapped_block = kSmallestOverlappedBlock;

}  // namespace

std::size_t SmallestOverlappedBlock() {
    return smallest_overlapped_block;
}

void SetSmallestOverlappedBlock(std::size_t bytes) {
    smallest_overlapped_block = bytes == 0 ? kSmallestOverlappedBlock : bytes;
}

bool StartIoThread(void* (*thread_main)(void*), void* argument) {
    sigset_t all, previous;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the mask is filled before pthread_create
    // and put back afterwards, whether or not the thread started.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, thread_main, argument) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}
