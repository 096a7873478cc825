#pragma once

#include <cerrno>

// Why a system call failed, carried as it is from the call up to the message
// the user sees: the errno, taken where the call returned, and the call's
// name. A later call (a close on the way out, a stat to find out more) must
// never overwrite it, so it is kept in this record and not read from errno
// again further up.
//
// `code` 0 is no failure. A failure without a call of its own (a name too
// long for the room, a folder where a file was wanted) has a code and a
// null `call`.
struct SystemError {
    int code;          // the errno value, 0 for none
    const char* call;  // the failing call ("read", "openat", ...), or null
};

constexpr SystemError kNoError{0, nullptr};

// The failure of `call`, which has just returned its error: errno now.
// A call that failed without saying why counts as an I/O error.
inline SystemError ErrorOfCall(const char* call) {
    return SystemError{errno != 0 ? errno : EIO, call};
}

// A failure that is the program's own finding, not a call's (ENAMETOOLONG
// for a path that does not fit, EISDIR for a folder where a file goes).
constexpr SystemError ErrorOfCode(int code) {
    return SystemError{code, nullptr};
}

constexpr bool Failed(const SystemError& error) {
    return error.code != 0;
}

// `kept` unless it holds no failure yet: the first failure is the reason,
// whatever failed after it (a close after a failed write).
constexpr SystemError FirstFailure(const SystemError& kept, const SystemError& later) {
    return Failed(kept) ? kept : later;
}

// A value or the failure that kept it from being made (SerenityOS's ErrorOr
// in plain form): `value` is meaningful only when `error` holds none.
template <typename T>
struct ErrorOr {
    T value;
    SystemError error;
};
