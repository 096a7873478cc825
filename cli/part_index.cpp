#include "part_index.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_state.h"
#include "engine.h"
#include "part_report.h"
#include "shown_text.h"
#include "system_calls.h"

namespace {

// Every part is hashed from its own file, read back by the hasher as the
// engine writes it: the engine's thread copies nothing and waits for
// nothing, and the block workers write at their pace. The file grows front
// to back with no hole while it is watched (OutputWatcher::started), so the
// hasher follows its size. The engine keeps a descriptor of each part's
// file open for the hasher until it is hashed: at most this many parts wait.
constexpr std::size_t kPendingRows = 64;
constexpr std::size_t kReadBytes = std::size_t{1} << 20;

// The last bytes on the file may be cut off at the body's end (a decoder
// read past it): the hasher leaves this many unhashed until the part is
// settled at its size. More than the engine ever takes back.
constexpr std::uint64_t kTakenBackAtMost = 8192;

// How long the hasher waits for more of a part, or for a part when it has
// none. It looks again by itself: the engine's thread never spends a
// wake-up on it.
constexpr auto kFollowPause = std::chrono::microseconds(200);
constexpr auto kIdlePause = std::chrono::milliseconds(1);

constexpr char kHeaderRow[] =
    "path,size,sha256,kind,input,message,offset,message_id,date,from,subject,duplicate\r\n";

// One row to come: a descriptor of its part's file and, once the part is
// saved, its fields.
struct Row {
    int fd = -1;            // the part's file, for the hasher (-1: none could be had)
    bool settled = false;   // saved (or dropped): `bytes` is its whole size
    bool dropped = false;   // no row: the part was not saved
    std::uint64_t bytes = 0;
    std::string fields;   // the row after its sha256, as written
    std::string leading;  // path,size, before it
};

struct IndexState {
    std::FILE* file = nullptr;
    const char* path = nullptr;
    std::thread hasher;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Row>> rows;  // in the order of the parts
    Row* in_hand = nullptr;                 // the part being written, not yet settled
    bool closing = false;
    bool waiting_for_room = false;  // the engine's thread waits for the hasher
    dev_t dev = 0;                  // the index file itself
    ino_t ino = 0;
    SystemError write_error = kNoError;  // the first failed write of the file
};

IndexState index_state;

// `text` as one CSV field: quoted when it holds a comma, a quote, CR or LF
// (quotes doubled), bytes that are not UTF-8 as U+FFFD, and an apostrophe
// before a first character that would start a spreadsheet formula.
void AppendField(std::string& row, const char* text) {
    bool formula = text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                   text[0] == '\t' || text[0] == '\r';
    bool quote = std::strpbrk(text, "\",\r\n") != nullptr;
    if (quote) row += '"';
    if (formula) row += '\'';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != '\0') {
        int length = Utf8SequenceLength(s);
        if (length == 0) {
            row += "\xEF\xBF\xBD";
            ++s;
            continue;
        }
        if (*s == '"') row += '"';
        row.append(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
        s += length;
    }
    if (quote) row += '"';
}

void AppendNumber(std::string& row, std::uint64_t number) {
    row += std::to_string(number);
}

std::string Hex(const unsigned char* digest, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// OpenSSL's digest calls, loaded from libcrypto when an index is asked
// for. Linked into the program, the library's loading and relocation cost
// every run 1.6 MiB of memory and 3 ms, with or without --index.
struct DigestCalls {
    EVP_MD_CTX* (*context_new)();
    void (*context_free)(EVP_MD_CTX*);
    const EVP_MD* (*sha256)();
    int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
    int (*update)(EVP_MD_CTX*, const void*, std::size_t);
    int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
};
DigestCalls digest_calls{};

// Loads the calls; false (the loader's reason in `why`) when the library
// or one of them cannot be had.
bool LoadDigestCalls(std::string& why) {
    if (digest_calls.final) return true;
    void* library = dlopen(KORVEX_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        why = reason ? reason : KORVEX_LIBCRYPTO_SONAME;
        return false;
    }
    DigestCalls calls;
    // A symbol's address as the function type it has in OpenSSL's headers.
    auto load = [library](auto& call, const char* name) {
        void* address = dlsym(library, name);
        std::memcpy(&call, &address, sizeof call);
        return address != nullptr;
    };
    if (!load(calls.context_new, "EVP_MD_CTX_new") ||
        !load(calls.context_free, "EVP_MD_CTX_free") || !load(calls.sha256, "EVP_sha256") ||
        !load(calls.init, "EVP_DigestInit_ex") || !load(calls.update, "EVP_DigestUpdate") ||
        !load(calls.final, "EVP_DigestFinal_ex")) {
        why = std::string(KORVEX_LIBCRYPTO_SONAME) + ": no SHA-256 digest calls";
        dlclose(library);
        return false;
    }
    digest_calls = calls;
    return true;
}

// Reads up to `length` bytes of the part's file at `offset`. The file of a
// part the engine could not make unnamed is open for writing only: it is
// opened again for reading through its /proc entry (once, in place of the
// descriptor the engine gave).
ssize_t ReadPart(int& fd, unsigned char* buffer, std::size_t length, std::uint64_t offset) {
    for (bool reopened = false;;) {
        ssize_t got = Sys().pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got >= 0 || errno == EINTR) {
            if (got >= 0) return got;
            continue;
        }
        if (errno != EBADF || reopened) return -1;
        char own[64];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
        int readable = Sys().openat(AT_FDCWD, own, O_RDONLY | O_CLOEXEC, 0);
        if (readable < 0) return -1;
        Sys().close(fd);
        fd = readable;
        reopened = true;
    }
}

// The SHA-256 of the row's part, read from its file as it grows; "" when
// the file could not be read whole (or the part was dropped).
std::string HashRow(Row& row, std::vector<unsigned char>& buffer) {
    EVP_MD_CTX* context = digest_calls.context_new();
    if (!context || digest_calls.init(context, digest_calls.sha256(), nullptr) != 1) {
        digest_calls.context_free(context);
        context = nullptr;
    }
    IndexState& state = index_state;
    std::uint64_t hashed = 0;
    bool ok = context != nullptr && row.fd >= 0;
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        bool settled = row.settled;
        bool dropped = row.dropped;
        std::uint64_t size = row.bytes;
        hold.unlock();
        if (dropped) ok = false;
        // Up to the part's size once it is settled; before, what is on the
        // file short of what its end may still cut off.
        std::uint64_t until = size;
        if (ok && !settled) {
            struct stat st;
            std::uint64_t on_file = Sys().fstat(row.fd, &st) == 0 && st.st_size > 0
                                        ? static_cast<std::uint64_t>(st.st_size)
                                        : 0;
            until = on_file > kTakenBackAtMost ? on_file - kTakenBackAtMost : 0;
        }
        while (ok && hashed < until) {
            std::uint64_t left = until - hashed;
            std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
            ssize_t got = ReadPart(row.fd, buffer.data(), want, hashed);
            if (got <= 0) {
                ok = false;
                break;
            }
            ok = digest_calls.update(context, buffer.data(), static_cast<std::size_t>(got)) == 1;
            hashed += static_cast<std::uint64_t>(got);
        }
        hold.lock();
        if (settled || !ok) {
            // A part that cannot be hashed is still waited for: its row
            // comes in its turn, without a digest.
            while (!row.settled) state.changed.wait_for(hold, kFollowPause);
            break;
        }
        state.changed.wait_for(hold, kFollowPause);
    }
    ok = ok && !row.dropped && hashed == row.bytes;
    hold.unlock();
    if (row.fd >= 0) Sys().close(row.fd);
    row.fd = -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (context) ok = digest_calls.final(context, digest, &length) == 1 && ok;
    digest_calls.context_free(context);
    return ok ? Hex(digest, length) : "";
}

// The hasher: takes the rows in order, hashes each part and writes its row.
void HashRows() {
    // Background work: woken beside the engine's thread on a busy machine,
    // it must not take that thread's cpu (which cost a run of small parts
    // a tenth more). A batch thread does not preempt on waking.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    IndexState& state = index_state;
    std::vector<unsigned char> buffer(kReadBytes);
    for (;;) {
        Row* row;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            while (state.rows.empty() && !state.closing) state.changed.wait_for(hold, kIdlePause);
            if (state.rows.empty()) return;
            row = state.rows.front().get();
        }
        std::string sha256 = HashRow(*row, buffer);
        std::unique_ptr<Row> done;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            done = std::move(state.rows.front());
            state.rows.pop_front();
            if (state.waiting_for_room) state.changed.notify_all();
        }
        if (done->dropped) continue;
        std::string line = done->leading + sha256 + done->fields;
        if (std::fwrite(line.data(), 1, line.size(), state.file) != line.size() ||
            std::fflush(state.file) != 0) {
            state.write_error = FirstFailure(state.write_error, ErrorOfCall("fwrite"));
        }
    }
}

// Waits, with the lock held, until `room` says there is room for more.
template <typename Room>
void WaitForRoom(std::unique_lock<std::mutex>& hold, Room room) {
    IndexState& state = index_state;
    if (room()) return;
    state.waiting_for_room = true;
    state.changed.wait(hold, room);
    state.waiting_for_room = false;
}

// The hasher is not woken: it comes back after its pause and takes the
// parts settled meanwhile together, so the engine's thread spends no
// wake-up on a part.
void Settle(Row* row, bool dropped) {
    std::lock_guard<std::mutex> hold(index_state.lock);
    row->dropped = dropped;
    row->settled = true;
}

}  // namespace

bool IndexOpen(const char* path) {
    IndexState& state = index_state;
    state.path = path;
    std::string why;
    if (!LoadDigestCalls(why)) {
        ReportError(path, ("cannot compute SHA-256 digests: " + why).c_str(), kNoError);
        return false;
    }
    state.file = std::fopen(path, "we");
    if (!state.file || std::fputs(kHeaderRow, state.file) < 0 || std::fflush(state.file) != 0) {
        ReportError(path, "cannot write the index", ErrorOfCall(state.file ? "fwrite" : "fopen"));
        if (state.file) std::fclose(state.file);
        state.file = nullptr;
        return false;
    }
    struct stat st;
    if (Sys().fstat(fileno(state.file), &st) == 0) {
        state.dev = st.st_dev;
        state.ino = st.st_ino;
    }
    state.hasher = std::thread(HashRows);
    return true;
}

bool IndexIs(const struct stat& st) {
    return index_state.file && st.st_dev == index_state.dev && st.st_ino == index_state.ino;
}

void IndexPartStarted(int fd) {
    IndexState& state = index_state;
    if (!state.file) return;
    if (state.in_hand) IndexPartDropped();
    auto row = std::make_unique<Row>();
    // The hasher's own descriptor of the file: the engine closes its own
    // when the part is saved, before the hasher may have read it all.
    row->fd = Sys().fcntl(fd, F_DUPFD_CLOEXEC, 3);
    state.in_hand = row.get();
    std::unique_lock<std::mutex> hold(state.lock);
    WaitForRoom(hold, [&] { return state.rows.size() < kPendingRows; });
    state.rows.push_back(std::move(row));
}

void IndexPartSaved(const char* path, std::uint64_t bytes, bool duplicate) {
    IndexState& state = index_state;
    Row* row = state.in_hand;
    if (!state.file || !row) return;
    state.in_hand = nullptr;
    AppendField(row->leading, path);
    row->leading += ',';
    AppendNumber(row->leading, bytes);
    row->leading += ',';
    std::string& rest = row->fields;
    rest += ',';
    AppendField(rest, PartTypeName(run.part_type, run.part_kind));
    rest += ',';
    AppendField(rest, run.input);
    rest += ',';
    const MessageContext& message = app.message;
    if (message.number != 0) {
        AppendNumber(rest, message.number);
        rest += ',';
        AppendNumber(rest, message.offset);
    } else {
        rest += ',';
    }
    for (const char* text : {message.message_id, message.date, message.from, message.subject}) {
        rest += ',';
        AppendField(rest, message.number != 0 ? text : "");
    }
    rest += duplicate ? ",yes\r\n" : ",\r\n";
    row->bytes = bytes;
    Settle(row, false);
}

void IndexPartDropped() {
    IndexState& state = index_state;
    if (!state.in_hand) return;
    Settle(state.in_hand, true);
    state.in_hand = nullptr;
}

bool IndexClose() {
    IndexState& state = index_state;
    if (!state.file) return true;
    IndexPartDropped();
    {
        std::lock_guard<std::mutex> hold(state.lock);
        state.closing = true;
    }
    state.changed.notify_all();
    state.hasher.join();
    SystemError error = state.write_error;
    if (std::fclose(state.file) != 0) error = FirstFailure(error, ErrorOfCall("fclose"));
    state.file = nullptr;
    if (Failed(error)) {
        ReportError(state.path, "cannot write the index", error);
        return false;
    }
    return true;
}
