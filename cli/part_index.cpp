#include "part_index.h"

#include <fcntl.h>
#include <openssl/evp.h>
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

#include "cli_state.h"
#include "engine.h"
#include "part_report.h"
#include "shown_text.h"

namespace {

// Parts whose rows are still to come at most; the engine waits for room.
// Each holds a descriptor of its file.
constexpr std::size_t kPendingRows = 64;

// The hasher reads a part's file in pieces of this size.
constexpr std::size_t kReadSize = 1 << 18;

// How long the hasher waits for more of a part being written when it has
// read all there is so far, and for a part when it has none. It looks
// again by itself: the engine's thread never spends a wake-up on it.
constexpr auto kFollowPause = std::chrono::microseconds(200);
constexpr auto kIdlePause = std::chrono::milliseconds(1);

constexpr char kHeaderRow[] =
    "path,size,sha256,kind,input,message,offset,message_id,date,from,subject,duplicate\r\n";

// One row to come: the part's file and, once the part is saved, its fields.
struct Row {
    int fd = -1;           // the part's file, open for reading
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
    bool closing = false;
    bool waiting_for_room = false;  // the engine's thread waits for a row to be written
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
    std::string field;
    if (formula) field += '\'';
    bool quote = false;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != '\0') {
        int length = Utf8SequenceLength(s);
        if (length == 0) {
            field += "\xEF\xBF\xBD";
            ++s;
            continue;
        }
        if (*s == '"') field += '"';
        if (*s == '"' || *s == ',' || *s == '\r' || *s == '\n') quote = true;
        field.append(reinterpret_cast<const char*>(s), static_cast<std::size_t>(length));
        s += length;
    }
    if (quote) {
        row += '"';
        row += field;
        row += '"';
    } else {
        row += field;
    }
}

void AppendNumber(std::string& row, std::uint64_t number) {
    row += std::to_string(number);
}

// The SHA-256 of the row's file, read as it grows until the part is
// settled at its whole size; "" when it cannot be read (or was dropped).
std::string HashRow(Row& row) {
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
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The hasher: takes the rows in order, hashes each part and writes its row.
void HashRows() {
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
        close(row->fd);
        std::unique_ptr<Row> done;
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(state.lock);
            done = std::move(state.rows.front());
            state.rows.pop_front();
            wake = state.waiting_for_room;
        }
        if (wake) state.changed.notify_all();
        if (done->dropped) continue;
        std::string line = done->leading + sha256 + done->fields;
        if (std::fwrite(line.data(), 1, line.size(), state.file) != line.size() ||
            std::fflush(state.file) != 0) {
            state.write_error = FirstFailure(state.write_error, ErrorOfCall("fwrite"));
        }
    }
}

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
        ReportError(path, "cannot write the index", ErrorOfCall(state.file ? "fwrite" : "fopen"));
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
    // A descriptor of its own, for reading: the engine's is closed when
    // the part is named, and may be open for writing only.
    auto row = std::make_unique<Row>();
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        row->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    } else {
        char own[64];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
        row->fd = open(own, O_RDONLY | O_CLOEXEC);
    }
    if (row->fd < 0) return;  // the part then gets no row
    state.in_hand = row.get();
    std::unique_lock<std::mutex> hold(state.lock);
    state.waiting_for_room = true;
    state.changed.wait(hold, [&] { return state.rows.size() < kPendingRows; });
    state.waiting_for_room = false;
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
