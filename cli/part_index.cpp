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

// Every part is hashed from copies of its bytes, taken as the engine hands
// them on to be written: the hasher then hashes at memory speed beside the
// decoder, with no descriptor and no reading back of the file. The copies
// waiting are bounded: the engine waits for room, so a large part costs at
// most this much memory, and a run of small parts may get ahead of the
// hasher by this much (a busy machine holds it up for milliseconds now and
// then).
constexpr std::size_t kPendingBytes = std::size_t{4} << 20;
constexpr std::size_t kPendingRows = 1024;
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The last bytes handed on may be taken back at the body's end (a decoder
// read past it): the hasher leaves this many unhashed until the part is
// settled at its size. More than the engine ever takes back.
constexpr std::size_t kTakenBackAtMost = 8192;
static_assert(kPendingBytes - kPieceBytes >= kTakenBackAtMost,
              "the copies waiting for room must run past what the end may take back");

// Buffers of hashed copies kept for the next ones, at most: a new buffer
// for every small part cost the engine's thread page faults.
constexpr std::size_t kSpareBuffers = 8;
constexpr std::size_t kSpareBytes = std::size_t{1} << 20;

// How long the hasher waits for more of a part, or for a part when it has
// none. It looks again by itself: the engine's thread never spends a
// wake-up on it.
constexpr auto kFollowPause = std::chrono::microseconds(200);
constexpr auto kIdlePause = std::chrono::milliseconds(1);

constexpr char kHeaderRow[] =
    "path,size,sha256,kind,input,message,offset,message_id,date,from,subject,duplicate\r\n";

// One row to come: copies of its part's bytes not yet hashed and, once the
// part is saved, its fields.
struct Row {
    std::deque<std::vector<unsigned char>> pieces;  // in order
    std::uint64_t handed = 0;                       // bytes copied so far, hashed or not
    bool settled = false;                           // saved (or dropped): `bytes` is its whole size
    bool dropped = false;                           // no row: the part was not saved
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
    std::size_t pending_bytes = 0;          // bytes of the copies not yet hashed
    std::vector<std::vector<unsigned char>> spare;
    std::size_t spare_bytes = 0;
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

// Gives the hashed copy's buffer back, and wakes the engine's thread when
// it waits for room. With the lock held.
void Recycle(std::vector<unsigned char>& piece) {
    IndexState& state = index_state;
    state.pending_bytes -= piece.size();
    if (state.spare.size() < kSpareBuffers && state.spare_bytes + piece.capacity() <= kSpareBytes) {
        state.spare_bytes += piece.capacity();
        state.spare.push_back(std::move(piece));
    }
    if (state.waiting_for_room) state.changed.notify_all();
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

// The SHA-256 of the row's part, hashed from its copies as they come; ""
// when the copies are not the part's bytes (or it was dropped).
std::string HashRow(Row& row) {
    EVP_MD_CTX* context = digest_calls.context_new();
    if (!context || digest_calls.init(context, digest_calls.sha256(), nullptr) != 1) {
        digest_calls.context_free(context);
        context = nullptr;
    }
    IndexState& state = index_state;
    std::uint64_t hashed = 0;
    bool ok = context != nullptr;
    std::unique_lock<std::mutex> hold(state.lock);
    for (;;) {
        // The front copy is hashed once the bytes after it are more than
        // the end can take back, or the part is settled; up to its size.
        std::uint64_t later =
            row.pieces.empty() ? 0 : row.handed - hashed - row.pieces.front().size();
        if (!row.pieces.empty() && (row.settled || later >= kTakenBackAtMost)) {
            std::vector<unsigned char> piece = std::move(row.pieces.front());
            row.pieces.pop_front();
            bool settled = row.settled;
            std::uint64_t room = settled && row.bytes > hashed ? row.bytes - hashed : 0;
            hold.unlock();
            std::size_t take =
                settled && room < piece.size() ? static_cast<std::size_t>(room) : piece.size();
            if (ok && take > 0) ok = digest_calls.update(context, piece.data(), take) == 1;
            hashed += take;
            hold.lock();
            Recycle(piece);
            continue;
        }
        if (row.settled) break;
        state.changed.wait_for(hold, kFollowPause);
    }
    ok = ok && !row.dropped && hashed == row.bytes;
    hold.unlock();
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
    for (;;) {
        Row* row;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            while (state.rows.empty() && !state.closing) state.changed.wait_for(hold, kIdlePause);
            if (state.rows.empty()) return;
            row = state.rows.front().get();
        }
        std::string sha256 = HashRow(*row);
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

void IndexPartStarted(int /*fd*/) {
    IndexState& state = index_state;
    if (!state.file) return;
    if (state.in_hand) IndexPartDropped();
    auto row = std::make_unique<Row>();
    state.in_hand = row.get();
    std::unique_lock<std::mutex> hold(state.lock);
    WaitForRoom(hold, [&] { return state.rows.size() < kPendingRows; });
    state.rows.push_back(std::move(row));
}

void IndexPartBytes(const unsigned char* data, std::size_t length) {
    IndexState& state = index_state;
    Row* row = state.in_hand;
    if (!row) return;
    // In copies of at most kPieceBytes, so that the copies waiting when the
    // engine waits for room always run past what the end may take back:
    // the hasher can go on.
    while (length > 0) {
        std::size_t take = length < kPieceBytes ? length : kPieceBytes;
        std::vector<unsigned char> piece;
        {
            std::unique_lock<std::mutex> hold(state.lock);
            WaitForRoom(hold, [&] { return state.pending_bytes < kPendingBytes; });
            if (!state.spare.empty()) {
                piece.swap(state.spare.back());
                state.spare.pop_back();
                state.spare_bytes -= piece.capacity();
            }
        }
        piece.assign(data, data + take);
        std::lock_guard<std::mutex> hold(state.lock);
        state.pending_bytes += take;
        row->handed += take;
        row->pieces.push_back(std::move(piece));
        data += take;
        length -= take;
    }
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
