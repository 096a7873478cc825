#include "mail_lines.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine.h"

namespace {

bool StartsWithFrom(const char* piece, std::size_t length) {
    return length >= 5 && piece[0] == 'F' && std::memcmp(piece, "From ", 5) == 0;
}

// Whether the line after the current one is a header field: the input is
// just past a piece of the current line, and stays there.
bool NextLineIsField(bool current_ended) {
    std::uint64_t back = InputTell(app.input);
    if (!current_ended) SkipRestOfLine();
    char next[kMimeFieldNameCapacity + 16];
    LinePiece piece = ReadLinePiece(next, sizeof next);
    std::size_t colon = 0;
    bool field = piece.any && MimeIsFieldLine(next, piece.length, colon);
    InputSeek(app.input, back);
    return field;
}

bool IsLineEnd(int byte) {
    return byte == '\n' || byte == '\r';
}

}  // namespace

const unsigned char* FindLineEnd(const unsigned char* from, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; from < end; from += kVectorWidth) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
        if (mask != 0) {
            const unsigned char* at = from + __builtin_ctz(mask);
            return at < end ? at : end;
        }
    }
    return end;
#else
    while (from < end && *from != '\n' && *from != '\r') ++from;
    return from;
#endif
}

int ByteAt(std::uint64_t offset) {
    InputSeek(app.input, offset);
    return InputGetByte(app.input);
}

// A line start is looked for at most this far back.
constexpr std::uint64_t kLineStartReach = 4096;

bool FindLineStart(std::uint64_t& start, bool& empty_before) {
    std::uint64_t here = InputTell(app.input);
    std::uint64_t at = here;
    bool found = false;
    while (!found && at > 0 && here - at < kLineStartReach) {
        if (IsLineEnd(ByteAt(at - 1)))
            found = true;
        else
            --at;
    }
    found = found || at == 0;
    start = at;
    empty_before = false;
    if (found && at >= 2) {
        std::uint64_t end = at - 1;
        if (ByteAt(end) == '\n' && ByteAt(end - 1) == '\r') --end;
        empty_before = end >= 1 && IsLineEnd(ByteAt(end - 1));
    }
    InputSeek(app.input, here);
    return found;
}

LinePiece ReadLinePiece(char* piece, std::size_t capacity) {
    InputStream& in = app.input;
    LinePiece result{0, LineEnd::kNone, false, false};
    while (result.length < capacity) {
        if (in.pos == in.end && !InputRefill(in)) {
            result.ended = result.any;
            break;
        }
        result.any = true;
        // The bytes up to the first line end in the buffer, as many as fit.
        const unsigned char* from = in.data + in.pos;
        std::size_t take = in.end - in.pos;
        if (take > capacity - result.length) take = capacity - result.length;
        std::size_t span = static_cast<std::size_t>(FindLineEnd(from, from + take) - from);
        std::memcpy(piece + result.length, from, span);
        result.length += span;
        in.pos += span;
        if (span == take) continue;
        result.ended = true;
        if (in.data[in.pos++] == '\n') {
            result.end = LineEnd::kLf;
            break;
        }
        // A CR: alone, before LF, or before CR LF.
        result.end = LineEnd::kCr;
        std::uint64_t after_cr = InputTell(in);
        int next = InputGetByte(in);
        if (next == '\n') {
            result.end = LineEnd::kCrLf;
        } else if (next == '\r' && InputGetByte(in) == '\n') {
            result.end = LineEnd::kCrCrLf;
        } else if (next >= 0) {
            InputSeek(in, after_cr);
        }
        break;
    }
    return result;
}

void SkipRestOfLine() {
    char rest[kLinePieceCapacity];
    for (;;) {
        LinePiece piece = ReadLinePiece(rest, sizeof rest);
        if (piece.ended || !piece.any) return;
    }
}

LineBreak BreakOfLine(const char* piece, std::size_t length, bool line_ended, std::size_t& depth,
                      bool& closing) {
    depth = 0;
    closing = false;
    if (length >= 3 && piece[0] == '-' && piece[1] == '-') {
        depth = MimeMatchBoundary(app.mime, piece, length, closing);
        return depth > 0 ? LineBreak::kBoundary : LineBreak::kNone;
    }
    if (!StartsWithFrom(piece, length)) return LineBreak::kNone;
    // In an mbox every "From " line begins a message; elsewhere only one
    // after an empty line and before a header field does, so that a body's
    // paragraph starting "From " splits nothing.
    if (app.mail_scan.mbox) return LineBreak::kSeparator;
    if (!app.mail_scan.previous_blank) return LineBreak::kNone;
    return NextLineIsField(line_ended) ? LineBreak::kSeparator : LineBreak::kNone;
}
