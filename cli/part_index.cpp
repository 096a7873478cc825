#include "part_index.h"

#include <fcntl.h>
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

namespace {

// A part up to this size is hashed from a copy of its bytes, taken as the
// engine hands them on to be written; a larger one from its file, read back
// as it grows (the copy would cost the engine's thread a pass over it).
constexpr std::size_t kHeldPartBytes = std::size_t{1} << 18;

// Parts whose rows are still to come at most; the engine waits for room.
// Those read from their file hold a descriptor each, so fewer of them; the
// held copies are bounded in bytes. A window of a thousand small parts
// lets the hasher be held up for tens of milliseconds (a busy machine)
// without holding up the engine.
constexpr std::size_t kPendingRows = 1024;
constexpr std::size_t kPendingFileRows = 64;
constexpr std::size_t kPendingHeldBytes = std::size_t{8} << 20;
// Buffers kept for reuse at most.
constexpr std::size_t kSpareBuffers = 8;

// The hasher reads a part's file in pieces of this size.
constexpr std::size_t kReadSize = 1 << 18;

// How long the hasher waits for a part to be settled, or for more of a
// large part's file when it has read all there is so far, and for a part
// when it has none. It looks again by itself: the engine's thread spends a
// wake-up on it only when a part turns out too large to hold.
constexpr auto kFollowPause = std::chrono::microseconds(200);
constexpr auto kIdlePause = std::chrono::milliseconds(1);

constexpr char kHeaderRow[] =
    "path,size,sha256,kind,input,message,offset,message_id,date,from,subject,duplicate\r\n";

// One row to come: the part's bytes or its file and, once the part is
// saved, its fields.
struct Row {
    bool holds_bytes = true;  // hashed from `held`; otherwise from `fd`
    std::vector<unsigned char> held;
    int fd = -1;           // the part's file, open for reading (-1: cannot be read)
    bool settled = false;  // saved (or dropped): `bytes` is its whole size
    bool dropped = false;  // no row: the part was not saved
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
    int in_hand_fd = -1;                    // the engine's descriptor of its file
    std::size_t file_rows = 0;              // rows read from their file
    std::size_t held_bytes = 0;             // bytes held by the rows
    // Buffers of rows done, kept for the next rows' copies: a new 20 KB
    // buffer for every small part cost the engine's thread page faults.
    std::vector<std::vector<unsigned char>> spare;
    bool closing = false;
    bool waiting_for_room = false;  // the engine's thread waits for a row to be written
    dev_t dev = 0;                  // the index file itself
    ino_t ino = 0;
    int write_error = 0;  // errno of the first failed write of the file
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

// The SHA-256 of the settled row's held bytes: the part's first `bytes` of
// them (bytes taken back at the end of a body were handed on first); ""
// when they are fewer.
std::string HashHeld(const Row& row) {
    if (row.held.size() < row.bytes) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(row.held.data(), static_cast<std::size_t>(row.bytes), digest, &length,
                   EVP_sha256(), nullptr) != 1)
        return "";
    return Hex(digest, length);
}

// The SHA-256 of the row's file, read as it grows until the part is
// settled at its whole size; "" when it cannot be read (or was dropped).
std::string HashFile(Row& row) {
    if (row.fd < 0) return "";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return "";
    }
    static unsigned char buffer[kReadSize];
    std::uint64_t offset = 0;
    bool ok = true;
    for (;;) {
        ssize_t got = pread(row.fd, buffer, sizeof buffer, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got > 0) {
            EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
            continue;
        }
        // All there is so far: the part is complete, or more is coming.
        std::unique_lock<std::mutex> hold(index_state.lock);
        if (row.settled) {
            ok = !row.dropped && offset == row.bytes;
            break;
        }
        index_state.changed.wait_for(hold, kFollowPause);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = EVP_DigestFinal_ex(context, digest, &length) == 1 && ok;
    EVP_MD_CTX_free(context);
    if (!ok) return "";
    return Hex(digest, length);
}

// The row's SHA-256, once its part is settled or its file is known.
std::string HashRow(Row& row) {
    {
        std::unique_lock<std::mutex> hold(index_state.lock);
        // Until the part is settled or taken from its file (which wakes it).
        while (!row.settled && row.holds_bytes) index_state.changed.wait_for(hold, kFollowPause);
        if (row.dropped) return "";
    }
    return row.holds_bytes ? HashHeld(row) : HashFile(row);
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
        if (row->fd >= 0) close(row->fd);
        std::unique_ptr<Row> done;
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            done = std::move(state.rows.front());
            state.rows.pop_front();
            if (done->holds_bytes) {
                state.held_bytes -= done->held.size();
                if (state.spare.size() < kSpareBuffers)
                    state.spare.push_back(std::move(done->held));
            } else {
                --state.file_rows;
            }
            wake = state.waiting_for_room;
        }
        if (wake) state.changed.notify_all();
        if (done->dropped) continue;
        std::string line = done->leading + sha256 + done->fields;
        if (std::fwrite(line.data(), 1, line.size(), state.file) != line.size() ||
            std::fflush(state.file) != 0) {
            if (state.write_error == 0) state.write_error = errno != 0 ? errno : EIO;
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

// The part in hand is too large to hold: it is hashed from its file, read
// through a descriptor of its own (the engine's is closed when the part is
// named, and may be open for writing only).
void HashFromFile(Row* row) {
    IndexState& state = index_state;
    int fd = state.in_hand_fd;
    int own = -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    } else {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        own = open(path, O_RDONLY | O_CLOEXEC);
    }
    std::vector<unsigned char> held;
    {
        std::unique_lock<std::mutex> hold(state.lock);
        WaitForRoom(hold, [&] { return state.file_rows < kPendingFileRows; });
        held.swap(row->held);
        state.held_bytes -= held.size();
        ++state.file_rows;
        row->fd = own;
        row->holds_bytes = false;
    }
    state.changed.notify_all();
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
    state.file = std::fopen(path, "we");
    if (!state.file || std::fputs(kHeaderRow, state.file) < 0 || std::fflush(state.file) != 0) {
        ReportError(path, "cannot write the index", errno);
        if (state.file) std::fclose(state.file);
        state.file = nullptr;
        return false;
    }
    struct stat st;
    if (fstat(fileno(state.file), &st) == 0) {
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
    state.in_hand = row.get();
    state.in_hand_fd = fd;
    std::unique_lock<std::mutex> hold(state.lock);
    WaitForRoom(hold, [&] {
        return state.rows.size() < kPendingRows && state.held_bytes < kPendingHeldBytes;
    });
    if (!state.spare.empty()) {
        row->held.swap(state.spare.back());
        row->held.clear();
        state.spare.pop_back();
    }
    state.rows.push_back(std::move(row));
}

void IndexPartBytes(const unsigned char* data, std::size_t length) {
    IndexState& state = index_state;
    Row* row = state.in_hand;
    if (!row || !row->holds_bytes) return;
    if (row->held.size() + length > kHeldPartBytes) {
        HashFromFile(row);
        return;
    }
    // Only this thread touches a held row's bytes until it is settled.
    row->held.insert(row->held.end(), data, data + length);
    std::lock_guard<std::mutex> hold(state.lock);
    state.held_bytes += length;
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
    int error = state.write_error;
    if (std::fclose(state.file) != 0 && error == 0) error = errno;
    state.file = nullptr;
    if (error != 0) {
        ReportError(state.path, "cannot write the index", error);
        return false;
    }
    return true;
}
