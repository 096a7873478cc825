#include "mail_body.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "base64_rules.h"
#include "body_steps.h"
#include "engine.h"
#include "mail_lines.h"
#include "mime_chars.h"
#include "qp_lines.h"
#include "system_calls.h"

namespace {

// A yEnc part's bytes on their way into its set's spool file: written at
// their offset in the file, never past the part's end.
constexpr std::size_t kSpoolBufferSize = 64 * 1024;
struct SpoolSink {
    int fd;
    std::uint64_t at;   // the file offset of data[0]
    std::uint64_t end;  // the part's end offset (exclusive)
    bool overflow;      // bytes beyond the part's end were dropped
    SystemError error;  // the write that failed
    std::size_t fill;
    char data[kSpoolBufferSize];
};

void SpoolFlush(SpoolSink& spool) {
    if (!Failed(spool.error))
        spool.error = WriteAllAt(spool.fd, spool.data, spool.fill, static_cast<off_t>(spool.at));
    spool.at += spool.fill;
    spool.fill = 0;
}

void SpoolPut(SpoolSink& spool, const unsigned char* bytes, std::size_t length) {
    std::uint64_t room = spool.end - spool.at - spool.fill;
    if (length > room) {
        spool.overflow = true;
        length = static_cast<std::size_t>(room);
    }
    while (length > 0) {
        if (spool.fill == sizeof spool.data) SpoolFlush(spool);
        std::size_t take = sizeof spool.data - spool.fill;
        if (take > length) take = length;
        std::memcpy(spool.data + spool.fill, bytes, take);
        spool.fill += take;
        bytes += take;
        length -= take;
    }
}

// Where the decoded bytes go: the part's output, a yEnc set's spool file,
// or (for a look-ahead) a small buffer that ends the loop once full.
struct BodySink {
    unsigned char* peek;  // null: the output (or the spool)
    std::size_t capacity;
    std::size_t length;
    int pump_count;    // characters since the last pump (output only)
    SpoolSink* spool;  // null: not a yEnc set's part
};

bool SinkFull(const BodySink& sink) {
    return sink.peek && sink.length == sink.capacity;
}

void Put(BodySink& sink, const void* data, std::size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (sink.peek) {
        std::size_t room = sink.capacity - sink.length;
        if (length > room) length = room;
        std::memcpy(sink.peek + sink.length, bytes, length);
        sink.length += length;
        return;
    }
    if (sink.spool) {
        SpoolPut(*sink.spool, bytes, length);
        return;
    }
    OutputFile& out = app.output;
    out.bytes += length;
    while (length > 0) {
        if (out.fill == out.capacity && !OutputFlush(out)) return;
        std::size_t take = out.capacity - out.fill;
        if (take > length) take = length;
        std::memcpy(out.data + out.fill, bytes, take);
        out.fill += take;
        bytes += take;
        length -= take;
    }
}

// The host calls `count` body characters bring, as CountCharAndCallHost
// makes them one at a time: a pump every kPumpInterval characters, the bar
// at each progress unit. False when the run was aborted or a write failed.
bool CountChars(BodySink& sink, std::uint64_t count) {
    if (sink.peek) return true;
    while (count > 0) {
        std::uint64_t step = static_cast<std::uint64_t>(kPumpInterval - sink.pump_count);
        if (app.progress_step != 0 && app.progress_step - app.char_count < step)
            step = app.progress_step - app.char_count;
        if (step > count) step = count;
        count -= step;
        sink.pump_count += static_cast<int>(step);
        app.char_count += static_cast<std::uint32_t>(step);
        if (!CallHostForCounted(sink.pump_count)) return false;
    }
    return true;
}

// Line ends read but not yet written: the break before a boundary line,
// and an empty line before an mbox separator, belong to that line.
struct HeldEnds {
    LineEnd ends[2];
    int count;
};

// Writes a line end that turned out to belong to the body: as it is, or
// through the quoted-printable decoder (which drops it after a soft break).
void PutLineEnd(BodySink& sink, LineEnd end, QpState& qp, MimeEncoding encoding, char* out) {
    if (encoding == MimeEncoding::kQuotedPrintable)
        Put(sink, out, QpDecode(qp, "", 0, end, out));
    else
        Put(sink, LineEndBytes(end), LineEndLength(end));
}

void Hold(BodySink& sink, HeldEnds& held, LineEnd end, QpState& qp, MimeEncoding encoding,
          char* out) {
    if (held.count == 2) {
        PutLineEnd(sink, held.ends[0], qp, encoding, out);
        held.ends[0] = held.ends[1];
        held.count = 1;
    }
    held.ends[held.count++] = end;
}

void Release(BodySink& sink, HeldEnds& held, int keep_back, QpState& qp, MimeEncoding encoding,
             char* out) {
    for (int i = 0; i + keep_back < held.count; ++i)
        PutLineEnd(sink, held.ends[i], qp, encoding, out);
    held.count = 0;
}

// The transfer decoders a body loop may use; only one is used per body.
struct Decoders {
    QpState qp;
    UuState uu;
    YencState yenc;
};

bool IsBlockEncoding(MimeEncoding encoding) {
    return encoding == MimeEncoding::kUuencode || encoding == MimeEncoding::kYenc;
}

// One piece of a block (uuencode or yEnc) through its decoder; the block's
// phase after it.
BlockPhase FeedBlock(BodySink& sink, Decoders& decoders, MimeEncoding encoding, const char* piece,
                     std::size_t length, LineEnd end, char* out) {
    if (encoding == MimeEncoding::kUuencode) {
        Put(sink, out, UuDecode(decoders.uu, piece, length, end, out));
        return decoders.uu.phase;
    }
    Put(sink, out, YencDecode(decoders.yenc, piece, length, end, out));
    return decoders.yenc.phase;
}

// A yEnc block saved ends: one that failed its checks, or that ended
// without its end line (cut short, or `phase` still in the block), is noted.
// (A set's part is judged by its caller.)
void NoteYencChecks(const BodySink& sink, const YencState& yenc, MimeEncoding encoding) {
    if (!sink.peek && !sink.spool && encoding == MimeEncoding::kYenc &&
        (yenc.phase != BlockPhase::kEnded || yenc.crc_mismatch || yenc.size_mismatch))
        app.mail_scan.block_damaged = 1;
}

// ---------------------------------------------------------------- whole lines in the buffer

// Raw and quoted-printable bodies are mostly lines that end nothing: they
// are read straight from the input's buffer, many at a time, with the host
// calls of their characters made after each stretch of them (the calls and
// the state they show are those of one line at a time). A line that may end
// the part ("--" or "From " at its start), one the buffer does not hold
// whole, or a long one, goes the line-by-line way below.

// The input bytes one stretch takes at most before its host calls.
constexpr std::size_t kStretchBytes = 1 << 16;

// A line the input's buffer holds whole, from `text` on: its text's length
// and its line end, read as ReadLinePiece reads them.
struct BufferedLine {
    const unsigned char* text;
    std::size_t length;
    LineEnd end;
    std::size_t end_length;
};

// The line at `from` when the buffer holds it whole (a CR with the bytes
// that decide its line end), shorter than a piece, and it cannot end the
// part; false otherwise, for the line-by-line way.
bool TakeBufferedLine(const unsigned char* from, BufferedLine& line) {
    const unsigned char* end = app.input.data + app.input.end;
    std::size_t held_bytes = static_cast<std::size_t>(end - from);
    const unsigned char* reach =
        from + (held_bytes < kLinePieceCapacity ? held_bytes : kLinePieceCapacity - 1);
    const unsigned char* at = FindLineEnd(from, reach);
    if (at == reach) return false;
    line.text = from;
    line.length = static_cast<std::size_t>(at - from);
    if (line.length >= 3 && from[0] == '-' && from[1] == '-') return false;
    if (line.length >= 5 && std::memcmp(from, "From ", 5) == 0) return false;
    if (at[0] == '\n') {
        line.end = LineEnd::kLf;
        line.end_length = 1;
    } else if (at + 1 == end || (at[1] == '\r' && at + 2 == end)) {
        return false;  // the CR's line end is decided by bytes not yet read
    } else if (at[1] == '\n') {
        line.end = LineEnd::kCrLf;
        line.end_length = 2;
    } else if (at[1] == '\r' && at[2] == '\n') {
        line.end = LineEnd::kCrCrLf;
        line.end_length = 3;
    } else {
        line.end = LineEnd::kCr;
        line.end_length = 1;
    }
    return true;
}

// One quoted-printable line (with its line end, or kNone) into the sink.
// Returns how many of the bytes it put its line end gave: the line-by-line
// way puts those only with the next line.
std::size_t PutQpLine(BodySink& sink, const BufferedLine& line, LineEnd end, QpState& qp) {
    OutputFile& out = app.output;
    unsigned char local[QpLineRoom(kLinePieceCapacity) + 2 * kTransferOutputSlack];
    bool direct = out.capacity - out.fill >= QpLineRoom(line.length) + 2 * kTransferOutputSlack;
    unsigned char* to = direct ? out.data + out.fill : local;
    std::size_t written = 0;
    std::size_t text_bytes = 0;
    const unsigned char* line_end = end == LineEnd::kNone ? nullptr : line.text + line.length;
    if (!DecodeQpLine(line.text, line.length, line_end, line.end_length, to, written, text_bytes)) {
        char* text_out = reinterpret_cast<char*>(to);
        text_bytes = QpDecode(qp, reinterpret_cast<const char*>(line.text), line.length,
                              LineEnd::kNone, text_out);
        written = text_bytes +
                  (end == LineEnd::kNone ? 0 : QpDecode(qp, "", 0, end, text_out + text_bytes));
    }
    if (direct) {
        out.fill += written;
        out.bytes += written;
    } else {
        Put(sink, local, written);
    }
    return written - text_bytes;
}

// The host calls of a line's `count` characters, made (when one is due)
// with `shown` as the output's size: what the line-by-line way has put by
// the end of the line. False when a call ended the run or a write failed.
bool CountLineChars(BodySink& sink, std::uint64_t count, std::uint64_t shown) {
    std::uint64_t due = static_cast<std::uint64_t>(kPumpInterval - sink.pump_count);
    if (app.progress_step != 0 && app.progress_step - app.char_count < due)
        due = app.progress_step - app.char_count;
    if (count < due) {
        sink.pump_count += static_cast<int>(count);
        app.char_count += static_cast<std::uint32_t>(count);
        return true;
    }
    std::uint64_t bytes = app.output.bytes;
    app.output.bytes = shown;
    bool go_on = CountChars(sink, count);
    app.output.bytes = bytes;
    return go_on;
}

// Decodes the lines at the input's position (a line start) that the
// buffer holds and that end nothing, stretch by stretch, into the output.
// The last of them is left as the line-by-line way leaves a line: its line
// end held. False when a host call ended the run or a write failed.
bool DecodeBufferedLines(BodySink& sink, HeldEnds& held, QpState& qp, MimeEncoding encoding,
                         char* out) {
    InputStream& in = app.input;
    bool qp_body = encoding == MimeEncoding::kQuotedPrintable;
    BufferedLine line;
    if (!TakeBufferedLine(in.data + in.pos, line)) return true;
    while (!RunAborted()) {
        Release(sink, held, 0, qp, encoding, out);
        if (qp.held_length != 0) return true;
        const unsigned char* start = in.data + in.pos;
        std::uint64_t bytes_before = app.output.bytes;
        for (;;) {
            app.mail_scan.previous_blank = line.length == 0 ? 1 : 0;
            const unsigned char* next = line.text + line.length + line.end_length;
            BufferedLine after;
            bool more = static_cast<std::size_t>(next - start) < kStretchBytes &&
                        TakeBufferedLine(next, after);
            // The output's size after the line, its line end held as the
            // line-by-line way holds it. Only the last line's end stays held,
            // as it may belong to the line after.
            std::uint64_t shown =
                bytes_before + static_cast<std::size_t>(line.text + line.length - start);
            if (qp_body) {
                // The line is put first: its line end's bytes are known then.
                std::size_t end_bytes = PutQpLine(sink, line, more ? line.end : LineEnd::kNone, qp);
                shown = app.output.bytes - end_bytes;
            }
            if (!CountLineChars(sink, line.length + line.end_length, shown)) {
                in.pos = static_cast<std::size_t>(next - in.data);
                return false;
            }
            if (!more) break;
            line = after;
        }
        if (!qp_body) Put(sink, start, static_cast<std::size_t>(line.text + line.length - start));
        held.ends[0] = line.end;
        held.count = 1;
        const unsigned char* next = line.text + line.length + line.end_length;
        in.pos = static_cast<std::size_t>(next - in.data);
        if (!TakeBufferedLine(next, line)) return true;
    }
    return false;
}

// The loop of every body but base64: raw and quoted-printable bodies up to
// the line that ends the part, a uuencode or yEnc block up to its end line.
// `block_name` (kMimeNameCapacity bytes, when not null) receives the name a
// block's begin line gives, as written. `decoders` are the caller's, to
// look at after the loop.
void DecodeLines(BodySink& sink, Decoders& decoders, MimeEncoding encoding, char* block_name) {
    char piece[kLinePieceCapacity];
    char out[TransferOutputRoom(kLinePieceCapacity)];
    QpReset(decoders.qp);
    UuReset(decoders.uu);
    YencReset(decoders.yenc);
    bool block = IsBlockEncoding(encoding);
    bool in_block = false;
    HeldEnds held{};
    bool mid_line = false;  // the last piece did not end its line
    bool buffered = !sink.peek && !block;
    for (;;) {
        if (buffered && !mid_line && !DecodeBufferedLines(sink, held, decoders.qp, encoding, out))
            return;
        std::uint64_t line_start = InputTell(app.input);
        LinePiece line = ReadLinePiece(piece, sizeof piece);
        if (!line.any) {
            // The input ends the body, and the run.
            Release(sink, held, 0, decoders.qp, encoding, out);
            if (encoding == MimeEncoding::kQuotedPrintable)
                Put(sink, out, QpFinish(decoders.qp, out));
            if (in_block) NoteYencChecks(sink, decoders.yenc, encoding);
            app.stop = 1;
            return;
        }
        if (app.input.read_failed || RunAborted()) return;
        if (!mid_line) {
            std::size_t depth = 0;
            bool closing = false;
            LineBreak brk = BreakOfLine(piece, line.length, line.ended, depth, closing);
            if (brk != LineBreak::kNone) {
                int keep_back = brk == LineBreak::kBoundary || app.mail_scan.previous_blank ? 1 : 0;
                Release(sink, held, keep_back, decoders.qp, encoding, out);
                if (encoding == MimeEncoding::kQuotedPrintable)
                    Put(sink, out, QpFinish(decoders.qp, out));
                if (in_block) NoteYencChecks(sink, decoders.yenc, encoding);
                InputSeek(app.input, line_start);
                return;
            }
            Release(sink, held, 0, decoders.qp, encoding, out);
            app.mail_scan.previous_blank = line.ended && line.length == 0 ? 1 : 0;
        }
        if (block) {
            BlockPhase phase =
                FeedBlock(sink, decoders, encoding, piece, line.length, line.end, out);
            if (phase == BlockPhase::kInBlock && !in_block) {
                in_block = true;
                const char* name =
                    encoding == MimeEncoding::kUuencode ? decoders.uu.name : decoders.yenc.name;
                if (block_name) {
                    std::size_t length = strnlen(name, kMimeNameCapacity - 1);
                    std::memcpy(block_name, name, length);
                    block_name[length] = '\0';
                }
            }
            if (in_block && (phase == BlockPhase::kEnded || phase == BlockPhase::kCutShort)) {
                NoteYencChecks(sink, decoders.yenc, encoding);
                // A yEnc block cut short by the next one's begin line leaves
                // that line to be read again.
                if (encoding == MimeEncoding::kYenc && decoders.yenc.begin_pending)
                    InputSeek(app.input, line_start);
                else if (!line.ended)
                    SkipRestOfLine();
                return;
            }
        } else if (encoding == MimeEncoding::kQuotedPrintable) {
            Put(sink, out, QpDecode(decoders.qp, piece, line.length, LineEnd::kNone, out));
        } else {
            Put(sink, piece, line.length);
        }
        if (!block && line.end != LineEnd::kNone)
            Hold(sink, held, line.end, decoders.qp, encoding, out);
        mid_line = !line.ended;
        if (SinkFull(sink)) return;
        if (!CountChars(sink, line.length + LineEndLength(line.end))) return;
    }
}

// How far back the body's last base64 character before an empty line is
// looked for.
constexpr std::uint64_t kBackReach = 4096;

// The bytes `chars` base64 characters just decoded gave (with the bits
// still pending, as few as their count allows) are taken back from the
// output, and the bits they left pending with them.
void TakeBackChars(std::uint64_t chars) {
    if (!app.bits_ready || chars == 0) return;
    long long bits = static_cast<long long>(chars) * 6;
    int bits_after = app.bit_count;
    int bits_before = static_cast<int>(((bits_after - bits) % 8 + 8) % 8);
    std::uint64_t bytes = static_cast<std::uint64_t>((bits_before + bits - bits_after) / 8);
    OutputTakeBack(app.output, static_cast<std::size_t>(bytes));
    app.bit_count = static_cast<std::int16_t>(bits_before);
}

// The body ended on the line from `line_start`, of which the decoder took
// the characters up to `here`: they are given back, and the scan goes on at
// the line's start.
void GiveBackLine(std::uint64_t line_start, std::uint64_t here) {
    std::uint64_t chars = 0;
    for (std::uint64_t at = line_start; at < here; ++at)
        if (Base64Value(ByteAt(at)) >= 0) ++chars;
    TakeBackChars(chars);
    InputSeek(app.input, line_start);
}

// Whether the line from `line_start` (`empty_before`: an empty line comes
// before it) follows an empty line the decoder went past after some of the
// body begun at `started` (not one before where it began, nor the body's
// leading empty lines). The input is left elsewhere.
bool FollowsEmptyLineInBody(std::uint64_t started, std::uint64_t line_start, bool empty_before) {
    if (!empty_before) return false;
    std::uint64_t content_end = line_start;
    while (content_end > started && line_start - content_end < kBackReach &&
           Base64Value(ByteAt(content_end - 1)) < 0)
        --content_end;
    return content_end > started;
}

// A look-ahead that has its bytes may have stopped inside a line after an
// empty line; that line's characters are the body's only when it is no
// text line, which the whole decoder would give back at its first
// terminator. Such a line is read on to its end (or a pad) here, and given
// back when it is text, so that the look-ahead shows the body's own bytes.
// (`here` is past the line's start, so `here - 1` is in the line.)
void SettleLookAhead(std::uint64_t started) {
    InputStream& in = app.input;
    std::uint64_t here = InputTell(in);
    std::uint64_t line_start = 0;
    bool empty_before = false;
    if (!FindLineStart(line_start, empty_before) || line_start == here) return;
    bool tentative = FollowsEmptyLineInBody(started, line_start, empty_before);
    InputSeek(in, here);
    if (!tentative) return;
    // From the last character taken, which may be the terminator itself.
    bool text = false;
    bool blanks = false;  // only blanks since the last base64 character
    for (std::uint64_t at = here - 1;; ++at) {
        int byte = ByteAt(at);
        if (byte < 0 || byte == '\n' || byte == '\r') break;
        if (IsSkippedByte(byte)) continue;
        int value = Base64Value(byte);
        if (value >= 0 && !blanks) continue;
        if (value == kPadValue && !blanks) break;
        // Blanks before the line's end are skipped like it; before
        // anything else the body ends at the first of them.
        if ((byte & 0x7F) == ' ') {
            blanks = true;
            continue;
        }
        text = true;
        break;
    }
    if (text) {
        GiveBackLine(line_start, here);
        return;
    }
    InputSeek(in, here);
}

}  // namespace

void DecodeMailBase64Body(bool skip_junk) {
    for (;;) {
        std::uint64_t started = InputTell(app.input);
        DecodeBase64Body();
        if (app.stop || RunAborted() || app.input.read_failed || app.output.write_failed) return;
        if (BodyLookAheadFull()) {
            SettleLookAhead(started);
            return;
        }
        InputStream& in = app.input;
        // A pad ended the body, with the bytes skipped after it. (A pad is
        // read by its low seven bits, as the decoder reads it: 0xBD is one.)
        std::uint64_t here = InputTell(in);
        std::uint64_t last = here;
        while (last > started && IsSkippedByte(ByteAt(last - 1))) --last;
        bool after_pad = last > 0 && Base64Value(ByteAt(last - 1)) == kPadValue;
        InputSeek(in, here);
        if (after_pad) return;
        std::uint64_t line_start = 0;
        bool empty_before = false;
        if (!FindLineStart(line_start, empty_before)) return;
        bool after_empty = FollowsEmptyLineInBody(started, line_start, empty_before);
        InputSeek(in, here);
        // A text line after an empty line ends the body; the characters of
        // it the decoder took (the "From" of an mbox separator, the first
        // word of a footer) are given back.
        if (after_empty) {
            GiveBackLine(line_start, here);
            return;
        }
        if (!skip_junk) return;
        // Where the part ends, a boundary line or an mbox separator; the
        // characters of it the decoder took (the "From" of a separator no
        // empty line comes before) are given back.
        {
            char piece[kLinePieceCapacity];
            InputSeek(in, line_start);
            LinePiece line = ReadLinePiece(piece, sizeof piece);
            std::size_t depth = 0;
            bool closing = false;
            app.mail_scan.previous_blank = 0;
            LineBreak brk = BreakOfLine(piece, line.length, line.ended, depth, closing);
            InputSeek(in, here);
            if (brk != LineBreak::kNone) {
                GiveBackLine(line_start, here);
                return;
            }
        }
        // A byte outside the alphabet inside the part is skipped.
        InputGetByte(in);
    }
}

std::size_t PeekBase64Body(void (*decode)(), unsigned char* bytes, std::size_t capacity) {
    // The output a look-ahead writes into: room for what it wants and for
    // what a stretch decodes before the cut.
    constexpr std::size_t kLookAheadRoom = 1024;
    static unsigned char room[kLookAheadRoom + kOutputSlack];
    if (capacity > kLookAheadRoom / 2) capacity = kLookAheadRoom / 2;
    InputStream& in = app.input;
    const std::uint64_t start = InputTell(in);
    const bool was_limited = in.limited != 0;
    const std::uint64_t limit = in.limit;
    if (!was_limited || limit - start > kLookAheadReach) InputLimit(in, start + kLookAheadReach);
    // What a body loop changes of the run's state, besides the input and
    // the output.
    auto body_state = [] {
        return std::tie(app.bit_buffer, app.bit_count, app.bits_ready, app.char_count, app.stop,
                        app.part_decoded, app.mail_scan.previous_blank);
    };
    const auto saved = std::apply([](auto... value) { return std::tuple(value...); }, body_state());
    // The look-ahead's output is never opened, named or committed: only the
    // fields that counting bytes changes are set aside.
    unsigned char output[kOutputStateBytes];
    std::memcpy(output, &app.output, kOutputStateBytes);
    std::memset(&app.output, 0, kOutputStateBytes);  // (no error, no descriptor)
    app.output.is_open = 1;
    app.output.discard = 1;
    app.output.data = room;
    app.output.capacity = kLookAheadRoom;
    app.bits_ready = 0;
    app.stop = 0;
    SetBodyLookAhead(capacity);
    decode();
    SetBodyLookAhead(0);
    std::size_t decoded = app.output.fill < capacity ? app.output.fill : capacity;
    std::memcpy(bytes, room, decoded);
    std::memcpy(&app.output, output, kOutputStateBytes);
    body_state() = saved;
    if (was_limited)
        InputLimit(in, limit);
    else
        InputUnlimit(in);
    InputSeek(in, start);
    return decoded;
}

void DecodeMailBody() {
    // The input holds a part: its end is no "No Data to Decode".
    app.part_decoded = 1;
    BodySink sink{nullptr, 0, 0, 0, nullptr};
    Decoders decoders;
    DecodeLines(sink, decoders, app.mail_scan.body_encoding, nullptr);
}

YencSpoolResult SpoolYencPart(int fd, std::uint64_t from, std::uint64_t to, YencState& yenc) {
    static SpoolSink spool;
    spool.fd = fd;
    spool.at = from;
    spool.end = to;
    spool.overflow = false;
    spool.error = kNoError;
    spool.fill = 0;
    BodySink sink{nullptr, 0, 0, 0, &spool};
    Decoders decoders;
    DecodeLines(sink, decoders, MimeEncoding::kYenc, nullptr);
    SpoolFlush(spool);
    yenc = decoders.yenc;
    return YencSpoolResult{spool.overflow, spool.error, spool.at - from};
}

SystemError CopyToMailOutput(int fd, std::uint64_t length, std::uint32_t& crc) {
    BodySink sink{nullptr, 0, 0, 0, nullptr};
    char chunk[kSpoolBufferSize];
    std::uint64_t at = 0;
    crc = 0;
    while (at < length) {
        std::size_t want =
            length - at < sizeof chunk ? static_cast<std::size_t>(length - at) : sizeof chunk;
        ssize_t got = Sys().pread(fd, chunk, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ErrorOfCall("pread");
        // The spool has the set's whole size from the start.
        if (got == 0) return SystemError{EIO, "pread"};
        auto count = static_cast<std::size_t>(got);
        crc = YencCrcUpdate(crc, chunk, count);
        Put(sink, chunk, count);
        at += count;
        if (!CountChars(sink, count)) return kNoError;
    }
    return kNoError;
}

std::size_t PeekMailBody(MimeEncoding encoding, unsigned char* bytes, std::size_t capacity,
                         char* block_name, YencState* yenc) {
    std::uint64_t start = InputTell(app.input);
    std::int16_t stop = app.stop;
    std::uint8_t previous_blank = app.mail_scan.previous_blank;
    BodySink sink{bytes, capacity, 0, 0, nullptr};
    if (block_name) block_name[0] = '\0';
    Decoders decoders;
    DecodeLines(sink, decoders, encoding, block_name);
    if (yenc) *yenc = decoders.yenc;
    app.stop = stop;
    app.mail_scan.previous_blank = previous_blank;
    InputSeek(app.input, start);
    return sink.length;
}
