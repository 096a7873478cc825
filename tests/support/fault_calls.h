#pragma once

// A table of system calls (system_calls.h) that misbehave as a test says:
// a call interrupted by a signal, a short write or read, a write that
// writes nothing, or a failure with a given errno (ENOSPC, EIO, a failing
// close, ...), every time or once, after a number of calls that go
// through. Each call not scripted is the system's own.

#include <dirent.h>
#include <sys/types.h>

namespace fault_calls {

// How a call misbehaves.
enum class Play {
    kAsIs,
    kInterruptedOnce,  // EINTR, the first time
    kShort,            // at most three bytes a call (reads and writes)
    kNothing,          // returns 0 without writing (writes)
    kFails,            // fails with `error`, every time
    kFailsOnce,        // fails with `error`, the first time
};

struct Injection {
    Play play = Play::kAsIs;
    int error = 0;
    int passes = 0;  // calls that go through before the play starts
    bool played = false;
};

// What each faked call does. The same descriptor's close fails after it
// has closed the descriptor, as Linux does.
struct Script {
    Injection write = {}, read = {}, pread = {}, close = {}, linkat = {}, fsync = {}, openat = {},
              fstat = {}, fstatat = {}, mkdirat = {}, pwrite = {}, poll = {}, readdir = {};
};

// The script being played; a test may change it at any moment.
Script& Current();

// Installs the faulty table with `script` (OutputUseSystemCalls), or,
// with Uninstall, the system's own calls again.
void Install(const Script& script = {});
void Uninstall();

// Reads a script from text such as "write=ENOSPC,close=EIO-once:1": for
// each call, EINTR (interrupted once), short, nothing, or an errno name
// with "-once" to fail only once, and ":N" for the calls that go through
// first. False when the text names a call or a play it does not know.
bool ParseScript(const char* text, Script& script);

}  // namespace fault_calls
