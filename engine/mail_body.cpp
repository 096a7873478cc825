#include "mail_body.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base64_rules.h"
#include "body_steps.h"
#include "engine.h"
#include "mail_lines.h"

namespace {

// A yEnc part's bytes on their way into its set's spool file: written at
// their offset in the file, never past the part's end.
constexpr std::size_t kSpoolBufferSize = 64 * 1024;
struct SpoolSink {
    int fd;
    std::uint64_t at;   // the file offset of data[0]
    std::uint64_t end;  // the part's end offset (exclusive)
    bool overflow;      // bytes beyond the part's end were dropped
    bool failed;        // a write failed
    std::size_t fill;
    char data[kSpoolBufferSize];
};

void SpoolFlush(SpoolSink& spool) {
    std::size_t done = 0;
    while (done < spool.fill && !spool.failed) {
        ssize_t written = pwrite(spool.fd, spool.data + done, spool.fill - done,
                                 static_cast<off_t>(spool.at + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            spool.failed = true;
        else
            done += static_cast<std::size_t>(written);
    }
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
        if (sink.pump_count == kPumpInterval) {
            PumpOneMessage();
            sink.pump_count = 0;
            if (RunAborted() || app.output.write_failed) return false;
        }
        if (app.progress_step != 0 && app.char_count == app.progress_step) {
            if (app.progress < kFullProgress) ++app.progress;
            RepaintProgress(false);
            app.char_count = 0;
        }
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
    for (;;) {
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

}  // namespace

void DecodeMailBase64Body(bool skip_junk) {
    for (;;) {
        std::uint64_t started = InputTell(app.input);
        DecodeBase64Body();
        if (app.stop || RunAborted() || app.input.read_failed || app.output.write_failed) return;
        InputStream& in = app.input;
        // A pad that completed its quantum ended the body.
        std::uint64_t here = InputTell(in);
        bool after_pad = here > 0 && ByteAt(here - 1) == '=';
        InputSeek(in, here);
        if (after_pad) return;
        std::uint64_t line_start = 0;
        bool empty_before = false;
        if (!FindLineStart(line_start, empty_before)) return;
        // An empty line the decoder went past after some of the body (not
        // one before where it began, nor the body's leading empty lines).
        std::uint64_t content_end = line_start;
        while (content_end > started && line_start - content_end < kBackReach &&
               Base64Value(ByteAt(content_end - 1)) < 0)
            --content_end;
        InputSeek(in, here);
        bool after_empty = content_end > started && empty_before;
        // A text line after an empty line ends the body; the characters of
        // it the decoder took (the "From" of an mbox separator, the first
        // word of a footer) are given back.
        if (after_empty) {
            std::uint64_t chars = 0;
            for (std::uint64_t at = line_start; at < here; ++at)
                if (Base64Value(ByteAt(at)) >= 0) ++chars;
            TakeBackChars(chars);
            InputSeek(in, line_start);
            return;
        }
        if (!skip_junk) return;
        // Where the part ends, a boundary line or an mbox separator.
        if (line_start == here) {
            char piece[kLinePieceCapacity];
            LinePiece line = ReadLinePiece(piece, sizeof piece);
            std::size_t depth = 0;
            bool closing = false;
            app.mail_scan.previous_blank = 0;
            LineBreak brk = BreakOfLine(piece, line.length, line.ended, depth, closing);
            InputSeek(in, here);
            if (brk != LineBreak::kNone) return;
        }
        // A byte outside the alphabet inside the part is skipped.
        InputGetByte(in);
    }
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
    spool.failed = false;
    spool.fill = 0;
    BodySink sink{nullptr, 0, 0, 0, &spool};
    Decoders decoders;
    DecodeLines(sink, decoders, MimeEncoding::kYenc, nullptr);
    SpoolFlush(spool);
    yenc = decoders.yenc;
    return YencSpoolResult{spool.overflow, spool.failed};
}

bool CopyToMailOutput(int fd, std::uint64_t length, std::uint32_t& crc) {
    BodySink sink{nullptr, 0, 0, 0, nullptr};
    char chunk[kSpoolBufferSize];
    std::uint64_t at = 0;
    crc = 0;
    while (at < length) {
        std::size_t want =
            length - at < sizeof chunk ? static_cast<std::size_t>(length - at) : sizeof chunk;
        ssize_t got = pread(fd, chunk, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        auto count = static_cast<std::size_t>(got);
        crc = YencCrcUpdate(crc, chunk, count);
        Put(sink, chunk, count);
        at += count;
        if (!CountChars(sink, count)) return true;
    }
    return true;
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
