#include "io_thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <chrono>

namespace {

constexpr std::size_t kSmallestOverlappedBlock = 4096;
std::size_t smallest_overlapped_block = kSmallestOverlappedBlock;

// A block of 512 KiB takes 100 to 200 microseconds to decode, read or
// write here; the other side is usually done within that.
constexpr std::chrono::microseconds kSpinTime{200};
std::chrono::microseconds spin_time = kSpinTime;

// Spinning only helps when the thread waited for runs meanwhile on another
// processor; with one processor it would only delay that thread.
bool SpinningPays() {
    static const bool pays = [] {
        cpu_set_t allowed;
        return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
    }();
    return pays && spin_time.count() > 0;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::size_t SmallestOverlappedBlock() {
    return smallest_overlapped_block;
}

void SetSmallestOverlappedBlock(std::size_t bytes) {
    smallest_overlapped_block = bytes == 0 ? kSmallestOverlappedBlock : bytes;
}

bool StartIoThread(void* (*thread_main)(void*)) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, thread_main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void SpinWhileUnchanged(pthread_mutex_t* lock, const std::atomic<unsigned>& changes) {
    if (!SpinningPays()) return;
    unsigned seen = changes.load(std::memory_order_relaxed);
    pthread_mutex_unlock(lock);
    auto until = std::chrono::steady_clock::now() + spin_time;
    // The clock is read only every so many looks at the count.
    while (changes.load(std::memory_order_relaxed) == seen) {
        bool changed = false;
        for (int i = 0; i < 64 && !changed; ++i) {
            CpuRelax();
            changed = changes.load(std::memory_order_relaxed) != seen;
        }
        if (changed || std::chrono::steady_clock::now() >= until) break;
    }
    pthread_mutex_lock(lock);
}

void SetSpinTime(std::chrono::microseconds time) {
    spin_time = time.count() < 0 ? kSpinTime : time;
}
