/*
 * Turns quoted-printable, uuencode and yEnc text into bytes, marks the lines of a begin-base64
 * block, and finds lines in raw data that may start with two dashes. A line may come in several
 * pieces: LineEnd::kNone leaves it open, another value closes it, and what must outlast a piece is
 * kept in the caller's state. Reset comes first, then the pieces in order, then the finish call
 * where the format has one. Quoted-printable and yEnc data are decoded as they arrive, while
 * uuencode lines and yEnc keyword lines are gathered in a HeldLine and read at the line's end.
 */
#include "transfer_decoders.h"

#include <zlib.h>

#include <cstring>

#include "mime_chars.h"

namespace {

constexpr char kLineEndText[][4] = {"", "\n", "\r\n", "\r", "\r\r\n"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t WriteLineEnd(LineEnd end, char* out) {
    if (end == LineEnd::kLf) {
        out[0] = '\n';
        return 1;
    }
    std::size_t length = LineEndLength(end);
    std::memcpy(out, LineEndBytes(end), length);
    return length;
}

// ---------------------------------------------------------------- held lines

void HeldLineClear(HeldLine& line) {
    line.length = 0;
    line.started = 0;
    line.overflow = 0;
    line.skipping = 0;
}

// Adds a piece to the line; what does not fit is dropped and noted in `overflow`. `started` is set
// even when no room is left, but not by an empty piece, so it tells a line with bytes from one
// that has none yet.
void HeldLineAppend(HeldLine& line, const char* in, std::size_t n) {
    if (n > 0) line.started = 1;
    std::size_t room = kTransferLineCapacity - line.length;
    if (n > room) {
        n = room;
        line.overflow = 1;
    }
    std::memcpy(line.bytes + line.length, in, n);
    line.length = static_cast<std::uint16_t>(line.length + n);
}

// Collects a line while its start may still be `prefix`; a line that cannot
// be is skipped to its end. True while the line is kept.
bool HeldLineCollectIf(HeldLine& line, const char* in, std::size_t n, const char* prefix) {
    if (line.skipping) return false;
    HeldLineAppend(line, in, n);
    // Compares just the bytes held so far: "be" still passes for "begin ", and the next piece
    // decides. Once `skipping` is set it stays so until HeldLineClear.
    std::size_t prefix_length = std::strlen(prefix);
    std::size_t compared = line.length < prefix_length ? line.length : prefix_length;
    if (std::memcmp(line.bytes, prefix, compared) != 0) line.skipping = 1;
    return !line.skipping;
}

// The line without the blanks that end it.
std::size_t TrimmedLength(const char* line, std::size_t length) {
    while (length > 0 && IsMimeWhiteSpace(line[length - 1])) --length;
    return length;
}

void CopyName(const char* name, std::size_t length, char* out, std::uint8_t& truncated) {
    truncated = length >= kTransferNameCapacity;
    if (truncated) length = kTransferNameCapacity - 1;
    std::memcpy(out, name, length);
    out[length] = '\0';
}

}  // namespace

// Reads the keyword, one blank, one to six octal digits and, after one more blank, the name. From
// "begin 644 a.txt" it gets mode 6*64 + 4*8 + 4 = 420 and `name_at` 10. A seventh digit fails,
// since a blank must follow the sixth. The name may be missing, and then `name_at` equals
// `length`; the outputs are set only on success.
bool ParseBeginText(const char* text, std::size_t length, const char* keyword, std::uint32_t& mode,
                    std::size_t& name_at) {
    constexpr std::size_t kModeDigitsMax = 6;
    std::size_t keyword_length = std::strlen(keyword);
    if (length < keyword_length + 2 || std::memcmp(text, keyword, keyword_length) != 0 ||
        text[keyword_length] != ' ')
        return false;
    std::size_t at = keyword_length + 1;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (at < length && text[at] >= '0' && text[at] <= '7' && digits < kModeDigitsMax) {
        value = value * 8 + static_cast<std::uint32_t>(text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0 || (at < length && text[at] != ' ')) return false;
    if (at < length) ++at;
    mode = value;
    name_at = at;
    return true;
}

namespace {

bool ParseBeginLine(const HeldLine& line, const char* keyword, std::uint32_t& mode, char* name,
                    std::uint8_t& name_truncated) {
    std::size_t at = 0;
    if (!ParseBeginText(line.bytes, line.length, keyword, mode, at)) return false;
    CopyName(line.bytes + at, line.length - at, name, name_truncated);
    // A line that overflowed has lost its tail before CopyName saw it, so a name that fits may
    // still be cut.
    name_truncated = name_truncated || line.overflow;
    return true;
}

// ---------------------------------------------------------------- quoted-printable

int HexValue(char c) {
    return kHexDigits.value[static_cast<unsigned char>(c)];
}

bool IsHex(char c) {
    return HexValue(c) >= 0;
}

char HexByte(char high, char low) {
    return static_cast<char>(HexValue(high) * 16 + HexValue(low));
}

// Plain bytes copied one by one before a bulk search for the next `=`.
constexpr std::size_t kQpShortRun = 8;

std::size_t QpWriteHeld(QpState& state, char* out) {
    std::size_t length = state.held_length;
    std::memcpy(out, state.held, length);
    state.held_length = 0;
    return length;
}

// Takes the next byte after the held `=...`: resolves the held bytes into
// `out` or holds more. True when `c` was consumed.
bool QpResolveHeld(QpState& state, char c, char* out, std::size_t& written) {
    // With the `=` alone held, a second `=` makes the pair one `=`; a digit or a blank is held as
    // well, since it may belong to an escape or a soft break.
    if (state.held_length == 1) {
        if (c == '=') {
            out[written++] = '=';
            state.held_length = 0;
            return true;
        }
        if (IsHex(c) || IsBlank(c)) {
            state.held[state.held_length++] = c;
            return true;
        }
    } else if (IsHex(state.held[1])) {
        if (IsHex(c)) {
            out[written++] = HexByte(state.held[1], c);
            state.held_length = 0;
            return true;
        }
    } else if (IsBlank(c) && state.held_length < kQpHeldCapacity) {
        state.held[state.held_length++] = c;
        return true;
    }
    // The `=` is no escape: it and what followed stay as written.
    written += QpWriteHeld(state, out + written);
    // `c` is left to the caller, for it may be plain text or the `=` of a new escape.
    return false;
}

}  // namespace

const char* LineEndBytes(LineEnd end) {
    return kLineEndText[static_cast<int>(end)];
}

std::size_t LineEndLength(LineEnd end) {
    constexpr std::size_t kLengths[] = {0, 1, 2, 1, 3};
    return kLengths[static_cast<int>(end)];
}

void QpReset(QpState& state) {
    state.held_length = 0;
}

// Decodes one piece. Bytes held from the piece before are settled first, then runs of plain text
// alternate with escapes. An escape the piece cuts off goes into `state.held`, unless the line
// ends here. A soft break writes no line end, which joins the two lines. `out` needs room for the
// held bytes, `n` more and three for the line end, as no input byte gives more than one byte of
// output.
std::size_t QpDecode(QpState& state, const char* in, std::size_t n, LineEnd end, char* out) {
    std::size_t written = 0;
    std::size_t at = 0;
    while (state.held_length > 0 && at < n)
        if (QpResolveHeld(state, in[at], out, written)) ++at;

    while (at < n) {
        // Plain text: byte by byte for the first few bytes, as escapes often
        // come close together, then the rest of the run in bulk.
        std::size_t short_end = n - at < kQpShortRun ? n : at + kQpShortRun;
        while (at < short_end && in[at] != '=') out[written++] = in[at++];
        if (at == short_end && at < n && in[at] != '=') {
            const char* equals = static_cast<const char*>(std::memchr(in + at, '=', n - at));
            std::size_t plain = (equals ? static_cast<std::size_t>(equals - in) : n) - at;
            std::memcpy(out + written, in + at, plain);
            written += plain;
            at += plain;
        }
        if (at == n) break;

        std::size_t rest = n - at;  // from the `=` on
        int high = rest >= 3 ? HexValue(in[at + 1]) : -1;
        int low = rest >= 3 ? HexValue(in[at + 2]) : -1;
        // A -1 from either digit makes the combined value negative, so one test covers both: `=41`
        // gives 4 and 1, and so the byte 65.
        if ((high | low) >= 0) {
            out[written++] = static_cast<char>(high * 16 + low);
            at += 3;
        } else if (rest >= 2 && in[at + 1] == '=') {
            out[written++] = '=';
            at += 2;
        } else if (rest >= 2 && IsBlank(in[at + 1])) {
            std::size_t blanks_end = at + 1;
            while (blanks_end < n && IsBlank(in[blanks_end])) ++blanks_end;
            // Text after the blanks, or more blanks than a split line could
            // hold: the `=` stays, the blanks are copied as text.
            if (blanks_end < n || blanks_end - at > kQpHeldCapacity) {
                out[written++] = '=';
                at += 1;
            } else if (end != LineEnd::kNone) {
                return written;  // a soft break with blanks before it
            } else {
                std::memcpy(state.held, in + at, blanks_end - at);
                state.held_length = static_cast<std::uint8_t>(blanks_end - at);
                at = n;
            }
        } else if (rest == 1 || (rest == 2 && IsHex(in[at + 1]))) {
            // The piece ends inside the escape.
            if (end == LineEnd::kNone) {
                std::memcpy(state.held, in + at, rest);
                state.held_length = static_cast<std::uint8_t>(rest);
                return written;
            }
            if (rest == 1) return written;  // a soft break
            out[written++] = '=';
            out[written++] = in[at + 1];
            at = n;
        } else {
            out[written++] = '=';
            at += 1;
        }
    }

    if (end == LineEnd::kNone) return written;
    if (state.held_length > 0) {
        // The line ended in a later piece than its `=`: alone or with blanks it is a soft break,
        // while a held `=X` is written as text.
        if (state.held_length == 1 || !IsHex(state.held[1])) {
            state.held_length = 0;  // a soft break
            return written;
        }
        written += QpWriteHeld(state, out + written);
    }
    return written + WriteLineEnd(end, out + written);
}

std::size_t QpFinish(QpState& state, char* out) {
    // A `=` (with blanks) that ends the body is a soft break; `=X` stays.
    if (state.held_length == 2 && IsHex(state.held[1])) return QpWriteHeld(state, out);
    state.held_length = 0;
    return 0;
}

// ---------------------------------------------------------------- uuencode

namespace {

// Most missing characters a line may have at its end and still confirm a
// block: mail transports eat the blanks that end a line.
constexpr std::size_t kUuMissingAllowed = 2;
// Below zero, because 0 is a valid count: a line starting with a backquote decodes to no bytes.
constexpr int kUuInvalid = -1;

// Decodes one data line into `out`: the byte count, or kUuInvalid when a
// character of its data is outside ` `..`` ` ``. `missing` gets the number
// of data characters the line lacked (read as zero).
int UuDecodeLine(const char* line, std::size_t length, char* out, std::size_t& missing) {
    // The first character, which must exist, gives the byte count: 'M' is 77 - 32 = 45. Four
    // characters carry three bytes, so 45 bytes need (45 * 4 + 2) / 3 = 60 characters, rounded up.
    // The mask turns a backquote, 96 - 32 = 64, into 0, the same as a blank.
    std::size_t count = static_cast<std::size_t>((line[0] - ' ') & 0x3F);
    std::size_t chars = (count * 4 + 2) / 3;
    missing = chars + 1 > length ? chars + 1 - length : 0;
    unsigned values[4] = {0, 0, 0, 0};
    std::size_t written = 0;
    // The last group is read as four characters even if the count needs fewer, so padding that is
    // present must be in range too.
    for (std::size_t group = 0; group * 4 < chars; ++group) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::size_t at = 1 + group * 4 + k;
            unsigned char c = at < length ? static_cast<unsigned char>(line[at]) : ' ';
            if (c < ' ' || c > '`') return kUuInvalid;
            values[k] = (c - ' ') & 0x3F;
        }
        // Four values of 6 bits make three bytes: `0V%T` gives 16, 54, 5 and 52, and from them
        // "Cat".
        unsigned bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                         static_cast<char>(bits)};
        for (std::size_t k = 0; k < 3 && written < count; ++k) out[written++] = bytes[k];
    }
    return static_cast<int>(written);
}

// The held line may be a begin line: the next line decides whether its
// block starts.
void UuReadBegin(UuState& state) {
    // Nothing changes unless the line parses, so the phase and sizes of a finished block stay
    // readable until the next begin line.
    if (!ParseBeginLine(state.line, "begin", state.mode, state.name, state.name_truncated)) return;
    state.phase = BlockPhase::kSeeking;
    state.begin_read = 1;
    state.decoded_size = 0;
    state.bad_lines = 0;
}

// A whole line after a begin line: the bytes it decodes to.
std::size_t UuBlockLine(UuState& state, char* out) {
    const char* text = state.line.bytes;
    std::size_t length = state.line.length;
    bool confirming = state.begin_read;
    // Cleared before the line is judged, because UuReadBegin below may set it again for this same
    // line.
    state.begin_read = 0;
    if (length == 0) {
        // An empty line ends the block; right after the begin line there was none.
        if (!confirming) state.phase = BlockPhase::kCutShort;
        return 0;
    }
    // Blanks around `end` are allowed. The test comes before decoding, where 'n' is out of range
    // and the line would count as bad. Straight after the begin line it gives a finished, empty
    // block.
    std::size_t first = 0;
    while (first < length && IsMimeWhiteSpace(text[first])) ++first;
    std::size_t trimmed = TrimmedLength(text, length);
    if (trimmed == first + 3 && std::memcmp(text + first, "end", 3) == 0) {
        state.phase = BlockPhase::kEnded;
        return 0;
    }
    std::size_t missing = 0;
    int written = UuDecodeLine(text, length, out, missing);
    if (confirming) {
        if (written == kUuInvalid || missing > kUuMissingAllowed) {
            // The begin line was text after all; this line may be one.
            UuReadBegin(state);
            return 0;
        }
        state.phase = BlockPhase::kInBlock;
    }
    // Inside a confirmed block a line is no longer refused for missing characters, which count as
    // zero bits; an invalid character drops the whole line, though `out` may hold its first bytes.
    if (written == kUuInvalid) {
        ++state.bad_lines;
        return 0;
    }
    state.decoded_size += static_cast<std::size_t>(written);
    return static_cast<std::size_t>(written);
}

bool UuTakesWholeLines(const UuState& state) {
    return state.phase == BlockPhase::kInBlock || state.begin_read;
}

std::size_t UuEndLine(UuState& state, char* out) {
    std::size_t written = 0;
    if (UuTakesWholeLines(state))
        written = UuBlockLine(state, out);
    else if (!state.line.skipping)
        UuReadBegin(state);
    HeldLineClear(state.line);
    return written;
}

}  // namespace

void UuReset(UuState& state) {
    state.phase = BlockPhase::kSeeking;
    state.begin_read = 0;
    state.mode = 0;
    state.name_truncated = 0;
    state.name[0] = '\0';
    state.decoded_size = 0;
    state.bad_lines = 0;
    HeldLineClear(state.line);
}

// Gives no output until the line ends, then at most 63 bytes, as the count has 6 bits. The way a
// line is gathered cannot change halfway, because the phase and `begin_read` change at line ends.
std::size_t UuDecode(UuState& state, const char* in, std::size_t n, LineEnd end, char* out) {
    if (UuTakesWholeLines(state))
        HeldLineAppend(state.line, in, n);
    else
        HeldLineCollectIf(state.line, in, n, "begin ");
    return end == LineEnd::kNone ? 0 : UuEndLine(state, out);
}

std::size_t UuFinish(UuState& state, char* out) {
    std::size_t written = 0;
    // The last line may have no line end and is read here all the same; a begin line that nothing
    // confirms starts no block.
    if (state.line.started) written = UuEndLine(state, out);
    state.begin_read = 0;
    if (state.phase == BlockPhase::kInBlock) state.phase = BlockPhase::kCutShort;
    return written;
}

// ---------------------------------------------------------------- yEnc

namespace {

// What the current line of a block is, as far as its first bytes tell.
enum YencLineKind : std::uint8_t { kLineUnknown, kLineEqualsFirst, kLineData, kLineKeyword };

// Encoding adds 42 to a byte modulo 256, and 64 more behind a `=`: byte 19 would become 61, the
// `=` itself, and is sent as `=` and 125. Decoding takes away 42 + 64 again and gets 19.
constexpr int kYencByteOffset = 42;
constexpr int kYencEscapeOffset = 64;

// Points into the held line without terminators, so it is valid only until that line is cleared or
// refilled.
struct Keyword {
    const char* key;
    std::size_t key_length;
    const char* value;
    std::size_t value_length;
};

// The next `key=value` of a keyword line from `at`; `name` takes the rest of
// the line as its value. False at the line's end.
bool NextKeyword(const char* text, std::size_t length, std::size_t& at, Keyword& keyword) {
    while (at < length && text[at] == ' ') ++at;
    if (at >= length) return false;
    keyword.key = text + at;
    while (at < length && text[at] != '=' && text[at] != ' ') ++at;
    keyword.key_length = static_cast<std::size_t>(text + at - keyword.key);
    keyword.value = text + at;
    keyword.value_length = 0;
    if (at >= length || text[at] != '=') return true;
    keyword.value = text + ++at;
    // A file name may contain blanks, so `name` has to be the last key: what follows it becomes
    // part of the name.
    if (SameAsciiWord(keyword.key, keyword.key_length, "name")) {
        at = length;
    } else {
        while (at < length && text[at] != ' ') ++at;
    }
    keyword.value_length = static_cast<std::size_t>(text + at - keyword.value);
    return true;
}

bool IsKey(const Keyword& keyword, const char* key) {
    return SameAsciiWord(keyword.key, keyword.key_length, key);
}

// A decimal value; false if it is not one (or does not fit 64 bits).
bool ParseDecimal(const Keyword& keyword, std::uint64_t& value) {
    // Checked before the multiplication: up to 1844674407370955160, one more digit gives at most
    // 18446744073709551609, which fits 64 bits.
    constexpr std::uint64_t kMaxBeforeDigit = (~std::uint64_t{0} - 9) / 10;
    if (keyword.value_length == 0) return false;
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < keyword.value_length; ++i) {
        char c = keyword.value[i];
        if (c < '0' || c > '9' || result > kMaxBeforeDigit) return false;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
    }
    value = result;
    return true;
}

bool ParseDecimal32(const Keyword& keyword, std::uint32_t& value) {
    std::uint64_t wide = 0;
    if (!ParseDecimal(keyword, wide) || wide > 0xFFFFFFFFu) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
}

// A CRC of one to eight hexadecimal digits.
bool ParseCrc(const Keyword& keyword, std::uint32_t& value) {
    constexpr std::size_t kCrcDigitsMax = 8;
    if (keyword.value_length == 0 || keyword.value_length > kCrcDigitsMax) return false;
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < keyword.value_length; ++i) {
        int digit = HexDigitValue(keyword.value[i]);
        if (digit < 0) return false;
        result = result * 16 + static_cast<std::uint32_t>(digit);
    }
    value = result;
    return true;
}

// The held line starts with `keyword` followed by a blank or its end.
bool LineIsKeyword(const HeldLine& line, const char* keyword) {
    std::size_t length = std::strlen(keyword);
    return line.length >= length && std::memcmp(line.bytes, keyword, length) == 0 &&
           (line.length == length || line.bytes[length] == ' ');
}

// Leaves `phase` and the held line alone, because YencBeginBlock clears the old block while it
// still needs the line with the new one's values.
void YencClearBlock(YencState& state) {
    state.escape_held = 0;
    state.line_kind = kLineUnknown;
    state.begin_pending = 0;
    state.name_truncated = 0;
    state.name[0] = '\0';
    state.has_size = state.has_part = state.has_total = state.has_part_range = 0;
    state.has_end_size = state.has_end_crc = state.has_file_crc = 0;
    state.line_length = 0;
    state.size = 0;
    state.part = state.total = 0;
    state.part_begin = state.part_end = 0;
    state.end_size = 0;
    state.end_crc = state.file_crc = 0;
    state.decoded_size = 0;
    state.crc = 0;
    state.crc_pending_length = 0;
    state.size_mismatch = state.crc_mismatch = 0;
}

// The held line is a `=ybegin` line: a new block starts.
void YencBeginBlock(YencState& state) {
    const HeldLine& line = state.line;
    YencClearBlock(state);
    state.phase = BlockPhase::kInBlock;
    std::size_t at = std::strlen("=ybegin");
    Keyword keyword;
    while (NextKeyword(line.bytes, line.length, at, keyword)) {
        if (IsKey(keyword, "line")) {
            ParseDecimal32(keyword, state.line_length);
        } else if (IsKey(keyword, "size")) {
            state.has_size = ParseDecimal(keyword, state.size);
        } else if (IsKey(keyword, "part")) {
            state.has_part = ParseDecimal32(keyword, state.part);
        } else if (IsKey(keyword, "total")) {
            state.has_total = ParseDecimal32(keyword, state.total);
        } else if (IsKey(keyword, "name")) {
            CopyName(keyword.value, keyword.value_length, state.name, state.name_truncated);
            state.name_truncated = state.name_truncated || line.overflow;
        }
    }
}

// The CRC is taken over batches of the output, which zlib does several
// times faster than over single lines.
void YencFlushCrc(YencState& state) {
    state.crc = YencCrcUpdate(state.crc, state.crc_pending, state.crc_pending_length);
    state.crc_pending_length = 0;
}

void YencAddToCrc(YencState& state, const char* data, std::size_t n) {
    // Bytes must enter the CRC in order, so older ones are flushed before new ones that would not
    // fit. A piece of a batch or more then finds nothing pending, for even one pending byte would
    // have caused the flush, and is taken directly.
    if (state.crc_pending_length + n > kYencCrcBatch) YencFlushCrc(state);
    if (n >= kYencCrcBatch) {
        state.crc = YencCrcUpdate(state.crc, data, n);
        return;
    }
    std::memcpy(state.crc_pending + state.crc_pending_length, data, n);
    state.crc_pending_length = static_cast<std::uint16_t>(state.crc_pending_length + n);
}

void YencPartLine(YencState& state) {
    std::size_t at = std::strlen("=ypart");
    Keyword keyword;
    bool has_begin = false, has_end = false;
    while (NextKeyword(state.line.bytes, state.line.length, at, keyword)) {
        if (IsKey(keyword, "begin")) has_begin = ParseDecimal(keyword, state.part_begin);
        if (IsKey(keyword, "end")) has_end = ParseDecimal(keyword, state.part_end);
    }
    // The range includes both ends, so begin=1 end=100 means 100 bytes. With an end before the
    // begin the unsigned size would wrap, and the range is not used.
    state.has_part_range = has_begin && has_end && state.part_end >= state.part_begin;
}

void YencEndLine(YencState& state) {
    std::size_t at = std::strlen("=yend");
    Keyword keyword;
    bool has_crc = false, has_part_crc = false;
    std::uint32_t crc = 0, part_crc = 0;
    while (NextKeyword(state.line.bytes, state.line.length, at, keyword)) {
        if (IsKey(keyword, "size")) state.has_end_size = ParseDecimal(keyword, state.end_size);
        if (IsKey(keyword, "crc32")) has_crc = ParseCrc(keyword, crc);
        if (IsKey(keyword, "pcrc32")) has_part_crc = ParseCrc(keyword, part_crc);
    }
    state.has_file_crc = has_crc;
    state.file_crc = crc;
    // A part is checked by its own CRC; a whole file by crc32, or pcrc32 if
    // that is all it gave.
    bool use_part_crc = has_part_crc && (state.has_part || !has_crc);
    state.has_end_crc = use_part_crc || has_crc;
    state.end_crc = use_part_crc ? part_crc : crc;

    // Bytes still pending are not in `state.crc` yet, and the comparison below needs them.
    YencFlushCrc(state);
    std::uint64_t decoded = state.decoded_size;
    // Compares just the sizes that were declared. The size of the begin line counts for blocks
    // without a part number; a part is measured by its range and its end line.
    state.size_mismatch =
        (state.has_end_size && state.end_size != decoded) ||
        (state.has_part_range && state.part_end - state.part_begin + 1 != decoded) ||
        (!state.has_part && state.has_size && state.size != decoded);
    state.crc_mismatch = state.has_end_crc && state.end_crc != state.crc;
    state.phase = BlockPhase::kEnded;
}

// Takes the three keyword lines it knows; another line that starts with `=y` is dropped and
// changes nothing.
void YencKeywordLine(YencState& state) {
    if (LineIsKeyword(state.line, "=yend")) {
        YencEndLine(state);
    } else if (LineIsKeyword(state.line, "=ypart")) {
        YencPartLine(state);
    } else if (LineIsKeyword(state.line, "=ybegin")) {
        // The line is kept for the next call, which starts the new block.
        YencFlushCrc(state);
        // Ending the old block here lets its results be read before the next call clears them.
        state.phase = BlockPhase::kCutShort;
        state.begin_pending = 1;
    }
}

// Every byte of `from` less 42 into `to`, eight at a time: a byte-wise
// subtraction in a 64-bit word, where no byte borrows from the next.
void SubtractYencOffset(const char* from, std::size_t n, char* to) {
    // Setting the high bit makes a byte at least 128, so taking away 42 never borrows from its
    // neighbour; the exclusive or then puts the right high bit back. For 0x10 this is 0x90 - 0x2A
    // = 0x66, and the bit is turned to give 0xE6, which is 0x10 - 0x2A modulo 256.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    constexpr std::uint64_t kOffsets = 0x2A2A2A2A2A2A2A2Au;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, from + i, 8);
        word = ((word | kHighBits) - kOffsets) ^ ((word ^ ~kOffsets) & kHighBits);
        std::memcpy(to + i, &word, 8);
    }
    for (; i < n; ++i) to[i] = static_cast<char>(from[i] - kYencByteOffset);
}

std::size_t YencDecodeData(YencState& state, const char* in, std::size_t n, char* out) {
    std::size_t written = 0;
    std::size_t at = 0;
    // An escape can be cut by the end of a piece, and its second byte is then the first one here.
    // That byte is decoded as escaped data even if it is another `=`.
    if (state.escape_held && n > 0) {
        out[written++] = static_cast<char>(in[0] - kYencByteOffset - kYencEscapeOffset);
        state.escape_held = 0;
        at = 1;
    }
    while (at < n) {
        const char* equals = static_cast<const char*>(std::memchr(in + at, '=', n - at));
        std::size_t plain = (equals ? static_cast<std::size_t>(equals - in) : n) - at;
        SubtractYencOffset(in + at, plain, out + written);
        written += plain;
        at += plain;
        if (!equals) break;
        if (at + 1 < n) {
            out[written++] = static_cast<char>(in[at + 1] - kYencByteOffset - kYencEscapeOffset);
            at += 2;
        } else {
            state.escape_held = 1;
            at = n;
        }
    }
    YencAddToCrc(state, out, written);
    state.decoded_size += written;
    return written;
}

// The end of a line inside a block.
void YencBlockLineEnd(YencState& state) {
    // The keyword line is read before the line is cleared. A `=` held at the line's end is
    // dropped, so it does not escape the first byte of the next line. With a new begin pending the
    // line stays for YencStartPendingBlock.
    if (state.line_kind == kLineKeyword) YencKeywordLine(state);
    state.escape_held = 0;
    state.line_kind = kLineUnknown;
    if (!state.begin_pending) HeldLineClear(state.line);
}

void YencStartPendingBlock(YencState& state) {
    if (!state.begin_pending) return;
    YencBeginBlock(state);
    HeldLineClear(state.line);
}

}  // namespace

std::uint32_t YencCrcUpdate(std::uint32_t crc, const char* data, std::size_t n) {
    // zlib takes lengths as uInt: feed a huge span in slices.
    constexpr std::size_t kSliceMax = 1u << 30;
    while (n > 0) {
        std::size_t slice = n < kSliceMax ? n : kSliceMax;
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(slice)));
        data += slice;
        n -= slice;
    }
    return crc;
}

void YencReset(YencState& state) {
    YencClearBlock(state);
    state.phase = BlockPhase::kSeeking;
    HeldLineClear(state.line);
}

// Outside a block it waits for a begin line and gives no output. Inside, the first one or two
// bytes sort a line: `=y` makes a keyword line, which is gathered to its end, and the rest is
// data, decoded piece by piece. `out` gets at most `n` bytes, and line ends give none.
std::size_t YencDecode(YencState& state, const char* in, std::size_t n, LineEnd end, char* out) {
    YencStartPendingBlock(state);
    if (state.phase != BlockPhase::kInBlock) {
        HeldLineCollectIf(state.line, in, n, "=ybegin ");
        if (end != LineEnd::kNone) {
            if (state.line.started && !state.line.skipping) YencBeginBlock(state);
            HeldLineClear(state.line);
        }
        return 0;
    }

    std::size_t at = 0;
    if (state.line_kind == kLineUnknown && n > 0) {
        if (in[0] == '=') {
            state.line_kind = kLineEqualsFirst;
            at = 1;
        } else {
            state.line_kind = kLineData;
        }
    }
    if (state.line_kind == kLineEqualsFirst && at < n) {
        if (in[at] == 'y') {
            state.line_kind = kLineKeyword;
            // The `=` was passed over and may have come with an earlier piece, so it is put back
            // for the comparison with the keywords.
            HeldLineAppend(state.line, "=", 1);
        } else {
            state.line_kind = kLineData;
            // The first `=` was an escape after all, and the byte at `at` is the one it escapes.
            state.escape_held = 1;
        }
    }
    std::size_t written = 0;
    if (state.line_kind == kLineKeyword)
        HeldLineAppend(state.line, in + at, n - at);
    else if (state.line_kind == kLineData)
        written = YencDecodeData(state, in + at, n - at, out);
    if (end != LineEnd::kNone) YencBlockLineEnd(state);
    return written;
}

std::size_t YencFinish(YencState& state, char* out) {
    (void)out;  // a held escape has no byte to give
    YencStartPendingBlock(state);
    if (state.phase != BlockPhase::kInBlock) {
        if (state.line.started && !state.line.skipping) YencBeginBlock(state);
    } else if (state.line_kind != kLineUnknown) {
        // The last line is closed as if it had a line end, so a `=yend` without one still has its
        // values checked.
        YencBlockLineEnd(state);
    }
    // Needed a second time: the line just closed may itself have been a begin line. Its block has
    // no data and ends as cut short.
    YencStartPendingBlock(state);
    HeldLineClear(state.line);
    YencFlushCrc(state);
    if (state.phase == BlockPhase::kInBlock) state.phase = BlockPhase::kCutShort;
    return 0;
}

// ---------------------------------------------------------------- begin-base64

namespace {

enum Base64LineKind : std::uint8_t { kBase64LineUnknown, kBase64LineBody, kBase64LineEquals };

}  // namespace

void Base64BlockReset(Base64BlockState& state) {
    state.in_block = 0;
    state.cut_short = 0;
    state.line_kind = kBase64LineUnknown;
    state.mode = 0;
    state.name_truncated = 0;
    state.name[0] = '\0';
    HeldLineClear(state.line);
}

// Says what a piece is and decodes nothing itself. Earlier pieces of a begin line are answered
// with kText, as kBegin comes with the piece that ends it. In the block the first byte of a line
// decides for its other pieces: `=` may be the end mark, anything else is body.
Base64BlockLine Base64BlockFeed(Base64BlockState& state, const char* in, std::size_t n,
                                LineEnd end) {
    if (!state.in_block) {
        HeldLineCollectIf(state.line, in, n, "begin-base64 ");
        if (end == LineEnd::kNone) return Base64BlockLine::kText;
        bool begun = state.line.started && !state.line.skipping &&
                     ParseBeginLine(state.line, "begin-base64", state.mode, state.name,
                                    state.name_truncated);
        HeldLineClear(state.line);
        if (!begun) return Base64BlockLine::kText;
        state.in_block = 1;
        state.cut_short = 0;
        state.line_kind = kBase64LineUnknown;
        return Base64BlockLine::kBegin;
    }

    if (state.line_kind == kBase64LineUnknown && n > 0)
        state.line_kind = in[0] == '=' ? kBase64LineEquals : kBase64LineBody;
    bool line_ends = end != LineEnd::kNone;
    switch (state.line_kind) {
        case kBase64LineBody:
            if (line_ends) state.line_kind = kBase64LineUnknown;
            return Base64BlockLine::kBody;
        case kBase64LineEquals: {
            HeldLineAppend(state.line, in, n);
            if (!line_ends) return Base64BlockLine::kSkip;
            // The end mark is exactly four `=`, with trailing blanks allowed; another line
            // starting with `=` is skipped and the block goes on.
            bool is_end = TrimmedLength(state.line.bytes, state.line.length) == 4 &&
                          std::memcmp(state.line.bytes, "====", 4) == 0;
            HeldLineClear(state.line);
            state.line_kind = kBase64LineUnknown;
            if (!is_end) return Base64BlockLine::kSkip;
            state.in_block = 0;
            return Base64BlockLine::kEnd;
        }
        // Reached when no byte of the line has come. The answer kEnd is the same as for the end
        // mark, and `cut_short` tells the two apart.
        default:
            if (!line_ends) return Base64BlockLine::kBody;  // nothing yet
            // An empty line ends the block without its `====`.
            state.in_block = 0;
            state.cut_short = 1;
            return Base64BlockLine::kEnd;
    }
}

// ---------------------------------------------------------------- raw bodies

std::size_t FindDashLineStart(const char* data, std::size_t n, bool at_line_start) {
    // Gives the offset of the first line that starts with two dashes, or `n`. A single dash as the
    // very last byte of the data counts as well when it starts a line, since the second may come
    // with the next data: "a-b", a line feed and "-" give 4. `at_line_start` answers for offset 0,
    // which has no byte before it to look at.
    std::size_t at = 0;
    while (at < n) {
        const char* dash = static_cast<const char*>(std::memchr(data + at, '-', n - at));
        if (!dash) return n;
        std::size_t i = static_cast<std::size_t>(dash - data);
        bool line_start = i == 0 ? at_line_start : (data[i - 1] == '\n' || data[i - 1] == '\r');
        if (line_start && (i + 1 == n || data[i + 1] == '-')) return i;
        at = i + 1;
    }
    return n;
}
