/*
 * Each wrapper asks Misbehaves about its own entry in one shared Script and, unless told to fail,
 * makes the real call, perhaps with a shorter length. Install stores a script and hands the
 * wrappers to OutputUseSystemCalls; Uninstall undoes both. Misbehaves updates the counters in that
 * same Script, so a script is used up as it plays and has to be installed or assigned afresh to
 * play again. ParseScript touches only the object it is given, which has no effect until it
 * becomes the current script.
 */
#include "fault_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_file.h"
#include "system_calls.h"

namespace fault_calls {
namespace {

Script script;

// Whether `call` is to fail now (errno set): true with the result to give.
bool Misbehaves(Injection& call) {
    // These plays are not errors and leave errno alone; the wrappers carry them out themselves,
    // through Allowed or by returning 0.
    if (call.play == Play::kAsIs || call.play == Play::kShort || call.play == Play::kNothing)
        return false;
    // With "EIO-once:1" the first call takes passes from 1 to 0 and goes through, the second
    // fails, and later ones go through because played is set.
    if (call.passes > 0) {
        --call.passes;
        return false;
    }
    bool once = call.play == Play::kInterruptedOnce || call.play == Play::kFailsOnce;
    if (once && call.played) return false;
    call.played = true;
    // An interrupted play carries no error code of its own, so EINTR is supplied here.
    errno = call.play == Play::kInterruptedOnce ? EINTR : call.error;
    return true;
}

// A request for 10 bytes becomes 3, so the caller has to loop to move the rest; requests of 3 or
// fewer are unchanged.
std::size_t Allowed(const Injection& call, std::size_t length) {
    return call.play == Play::kShort && length > 3 ? 3 : length;
}

// A scripted failure or zero return comes before the real call, so nothing has reached the file by
// then.
ssize_t FaultyWrite(int fd, const void* data, std::size_t length) {
    if (Misbehaves(script.write)) return -1;
    if (script.write.play == Play::kNothing) return 0;
    return ::write(fd, data, Allowed(script.write, length));
}

ssize_t FaultyRead(int fd, void* data, std::size_t length) {
    if (Misbehaves(script.read)) return -1;
    return ::read(fd, data, Allowed(script.read, length));
}

ssize_t FaultyPread(int fd, void* data, std::size_t length, off_t offset) {
    if (Misbehaves(script.pread)) return -1;
    return ::pread(fd, data, Allowed(script.pread, length), offset);
}

int FaultyClose(int fd) {
    // The descriptor goes, as on Linux, whatever the close reports.
    ::close(fd);
    // Asked after the real close, so that errno holds the scripted error when the caller looks.
    if (Misbehaves(script.close)) return -1;
    return 0;
}

int FaultyLinkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    if (Misbehaves(script.linkat)) return -1;
    return ::linkat(from_folder, from, to_folder, to, flags);
}

int FaultyFsync(int fd) {
    if (Misbehaves(script.fsync)) return -1;
    return ::fsync(fd);
}

int FaultyOpenat(int folder, const char* name, int flags, mode_t mode) {
    if (Misbehaves(script.openat)) return -1;
    return ::openat(folder, name, flags, mode);
}

int FaultyFstat(int fd, struct stat* st) {
    if (Misbehaves(script.fstat)) return -1;
    return ::fstat(fd, st);
}

int FaultyFstatat(int folder, const char* name, struct stat* st, int flags) {
    if (Misbehaves(script.fstatat)) return -1;
    return ::fstatat(folder, name, st, flags);
}

int FaultyMkdirat(int folder, const char* name, mode_t mode) {
    if (Misbehaves(script.mkdirat)) return -1;
    return ::mkdirat(folder, name, mode);
}

ssize_t FaultyPwrite(int fd, const void* data, std::size_t length, off_t offset) {
    if (Misbehaves(script.pwrite)) return -1;
    if (script.pwrite.play == Play::kNothing) return 0;
    return ::pwrite(fd, data, Allowed(script.pwrite, length), offset);
}

int FaultyPoll(pollfd* fds, nfds_t count, int timeout) {
    if (Misbehaves(script.poll)) return -1;
    return ::poll(fds, count, timeout);
}

// A null result also means the end of the folder; only the errno set by Misbehaves tells the two
// apart, so a caller must clear errno beforehand.
dirent* FaultyReaddir(DIR* folder) {
    if (Misbehaves(script.readdir)) return nullptr;
    return ::readdir(folder);
}

// Pairs a name with a pointer to member, so that ParseScript can pick the field of whichever
// Script it is filling.
struct Named {
    const char* name;
    Injection Script::*call;
};
constexpr Named kCalls[] = {
    {"write", &Script::write},     {"read", &Script::read},     {"pread", &Script::pread},
    {"close", &Script::close},     {"linkat", &Script::linkat}, {"fsync", &Script::fsync},
    {"openat", &Script::openat},   {"fstat", &Script::fstat},   {"fstatat", &Script::fstatat},
    {"mkdirat", &Script::mkdirat}, {"pwrite", &Script::pwrite}, {"poll", &Script::poll},
    {"readdir", &Script::readdir},
};

struct NamedError {
    const char* name;
    int code;
};
constexpr NamedError kErrors[] = {
    {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EDQUOT", EDQUOT},
    {"EROFS", EROFS}, {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EBADF", EBADF},
};

// One "PLAY[:N]" into `injection`.
bool ParsePlay(const std::string& text, Injection& injection) {
    std::string play = text;
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        play = text.substr(0, colon);
        // atoi stops at the first character that is not a digit, and gives 0 when there is no
        // number.
        injection.passes = std::atoi(text.c_str() + colon + 1);
    }
    if (play == "EINTR") {
        injection.play = Play::kInterruptedOnce;
        return true;
    }
    if (play == "short" || play == "nothing") {
        injection.play = play == "short" ? Play::kShort : Play::kNothing;
        return true;
    }
    constexpr char kOnce[] = "-once";
    // The size must exceed the suffix's 5 characters, so a bare "-once" is not taken for one.
    // "EIO-once" has 8 and is cut to "EIO" for the lookup below.
    bool once = play.size() > sizeof kOnce - 1 &&
                play.compare(play.size() - (sizeof kOnce - 1), sizeof kOnce - 1, kOnce) == 0;
    if (once) play.resize(play.size() - (sizeof kOnce - 1));
    for (const NamedError& error : kErrors) {
        if (play != error.name) continue;
        injection.play = once ? Play::kFailsOnce : Play::kFails;
        injection.error = error.code;
        return true;
    }
    return false;
}

}  // namespace

// Hands out the live object, so a change made through it applies from the next faked call without
// another Install.
Script& Current() {
    return script;
}

void Install(const Script& played) {
    script = played;
    // In the table's order; renameat2, unlinkat and those after pwrite but
    // poll and readdir are the system's own.
    constexpr SystemCalls kFaultyCalls = {
        FaultyOpenat, FaultyLinkat,  nullptr,     nullptr,       FaultyWrite, FaultyFsync,
        FaultyRead,   FaultyPread,   FaultyFstat, FaultyFstatat, FaultyClose, FaultyMkdirat,
        FaultyPwrite, nullptr,       nullptr,     nullptr,       FaultyPoll,  nullptr,
        nullptr,      FaultyReaddir, nullptr,
    };
    OutputUseSystemCalls(&kFaultyCalls);
}

void Uninstall() {
    script = Script{};
    OutputUseSystemCalls(nullptr);
}

// The text must not be null. Empty text gives a script with no faults and true; after false, the
// items read before the bad one are still in `parsed`.
bool ParseScript(const char* text, Script& parsed) {
    parsed = Script{};
    std::string rest = text;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        // Without a comma the position is npos, and substr takes all that is left. A trailing
        // comma is accepted, but an empty item before another comma has no '=' and fails.
        std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        std::size_t equals = item.find('=');
        if (equals == std::string::npos) return false;
        std::string name = item.substr(0, equals);
        Injection* injection = nullptr;
        for (const Named& call : kCalls)
            if (name == call.name) injection = &(parsed.*call.call);
        if (!injection || !ParsePlay(item.substr(equals + 1), *injection)) return false;
    }
    return true;
}

}  // namespace fault_calls
