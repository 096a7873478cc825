#include "mail_body.h"

#include <cstring>

#include "body_steps.h"
#include "engine.h"
#include "mail_lines.h"
#include "mime_chars.h"

namespace {

// Where the decoded bytes go: the part's output, or (for a look-ahead) a
// small buffer that ends the loop once full.
struct BodySink {
    unsigned char* peek;  // null: the output
    std::size_t capacity;
    std::size_t length;
    int pump_count;  // characters since the last pump (output only)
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

void Hold(BodySink& sink, HeldEnds& held, LineEnd end) {
    if (held.count == 2) {
        Put(sink, LineEndBytes(held.ends[0]), LineEndLength(held.ends[0]));
        held.ends[0] = held.ends[1];
        held.count = 1;
    }
    held.ends[held.count++] = end;
}

void Release(BodySink& sink, HeldEnds& held, int keep_back) {
    for (int i = 0; i + keep_back < held.count; ++i)
        Put(sink, LineEndBytes(held.ends[i]), LineEndLength(held.ends[i]));
    held.count = 0;
}

// A quoted-printable line's text (RFC 2045): "=XX" is a byte, "=" before the
// line end a soft break that joins the next line, any other '=' is kept;
// blanks before the line end were added in transport and are dropped.
// Returns whether the line ended in a soft break.
bool PutQuotedPrintable(BodySink& sink, const char* text, std::size_t length, bool line_ended) {
    std::size_t end = length;
    if (line_ended)
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    bool soft = line_ended && end > 0 && text[end - 1] == '=';
    if (soft) --end;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < end; ++i) {
        if (text[i] != '=') continue;
        unsigned char byte;
        std::size_t taken;
        if (text[i + 1] == '=') {
            byte = '=';
            taken = 2;
        } else {
            if (i + 2 >= end) continue;
            int high = HexDigitValue(text[i + 1]);
            int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) continue;
            byte = static_cast<unsigned char>(high << 4 | low);
            taken = 3;
        }
        Put(sink, text + start, i - start);
        Put(sink, &byte, 1);
        i += taken - 1;
        start = i + 1;
    }
    Put(sink, text + start, end - start);
    return soft;
}

// The loop of raw and quoted-printable bodies.
void DecodeLines(BodySink& sink, MimeEncoding encoding) {
    char piece[kLinePieceCapacity];
    HeldEnds held{};
    bool mid_line = false;  // the last piece did not end its line
    for (;;) {
        std::uint64_t line_start = InputTell(app.input);
        LinePiece line = ReadLinePiece(piece, sizeof piece);
        if (!line.any) {
            // The input ends the body, and the run.
            Release(sink, held, 0);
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
                Release(sink, held, keep_back);
                InputSeek(app.input, line_start);
                return;
            }
            Release(sink, held, 0);
            app.mail_scan.previous_blank = line.ended && line.length == 0 ? 1 : 0;
        }
        bool soft = false;
        if (encoding == MimeEncoding::kQuotedPrintable)
            soft = PutQuotedPrintable(sink, piece, line.length, line.ended);
        else
            Put(sink, piece, line.length);
        if (line.end != LineEnd::kNoLineEnd && !soft) Hold(sink, held, line.end);
        mid_line = !line.ended;
        if (SinkFull(sink)) return;
        if (!CountChars(sink, line.length + LineEndLength(line.end))) return;
    }
}

}  // namespace

void DecodeMailBody() {
    // The input holds a part: its end is no "No Data to Decode".
    app.part_decoded = 1;
    BodySink sink{nullptr, 0, 0, 0};
    DecodeLines(sink, app.mail_scan.body_encoding);
}

std::size_t PeekMailBody(MimeEncoding encoding, unsigned char* bytes, std::size_t capacity) {
    std::uint64_t start = InputTell(app.input);
    std::int16_t stop = app.stop;
    std::uint8_t previous_blank = app.mail_scan.previous_blank;
    BodySink sink{bytes, capacity, 0, 0};
    DecodeLines(sink, encoding);
    app.stop = stop;
    app.mail_scan.previous_blank = previous_blank;
    InputSeek(app.input, start);
    return sink.length;
}
