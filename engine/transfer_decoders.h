#pragma once

#include <cstddef>
#include <cstdint>

// The transfer decoders of mail bodies other than base64: quoted-printable,
// uuencode and yEnc, and the line tests of `begin-base64` blocks (whose body
// goes through the base64 decoder). Each is a streaming transform over the
// pieces of a body's lines with a small fixed state: no I/O, no allocation.
//
// The caller hands a body as line pieces, without their line ends. A long
// line may come in several pieces (of any length, even empty); every piece
// but a line's last says `LineEnd::kNone`, the last says which line end it
// had. A body whose last line has no line end (the line break before a
// boundary belongs to the boundary) ends with a `kNone` piece and then the
// decoder's Finish call. Any split of a body into pieces gives the same bytes
// as the whole lines.
//
// Output room: a Decode call given `n` input bytes writes at most
// TransferOutputRoom(n) bytes; a Finish call at most kTransferOutputSlack.
// (uuencode writes a line's bytes, at most 63, when the line ends, even from
// an empty last piece; the slack covers them.)

// How a line ended; kNone: the piece does not end its line.
enum class LineEnd : std::uint8_t { kNone, kLf, kCrLf, kCr, kCrCrLf };

// The bytes of a line end as written ("" for kNone), and their number.
const char* LineEndBytes(LineEnd end);
std::size_t LineEndLength(LineEnd end);

// Bytes a decoder may write beyond its input's length in one call (bytes it
// held back from earlier pieces, and a line end).
constexpr std::size_t kTransferOutputSlack = 64;
constexpr std::size_t TransferOutputRoom(std::size_t input_length) {
    return input_length + kTransferOutputSlack;
}

// ---------------------------------------------------------------- quoted-printable

// Decoded as mail readers do: `=XX` (hex digits of either case) is a byte;
// `=` before the line end, with only blanks between, is a soft break (no
// output); `==` gives `=`; any other `=` is kept as written, and so is a
// line's other text, trailing blanks included; a hard line end comes out as
// it was written (CR LF stays CR LF). A `=` that ends the body (with only
// blanks after it) is dropped, as at a line end.
constexpr std::size_t kQpHeldCapacity = 40;
struct QpState {
    // Bytes after a `=` that cannot be judged until more comes: `=`, `=X`
    // or `=` and blanks; more blanks than fit keep the `=` as written.
    std::uint8_t held_length;
    char held[kQpHeldCapacity];
};

void QpReset(QpState& state);
std::size_t QpDecode(QpState& state, const char* in, std::size_t n, LineEnd end, char* out);
std::size_t QpFinish(QpState& state, char* out);

// ---------------------------------------------------------------- uuencode and yEnc

// Where a block decoder is: before its begin line, inside the block (the
// name and the declared values are known), or after it, with its end line
// or cut short (an empty line or the body's end before uuencode's `end`, the
// body's end before `=yend`). A later begin line starts a new block.
enum class BlockPhase : std::uint8_t { kSeeking, kInBlock, kEnded, kCutShort };

constexpr std::size_t kTransferNameCapacity = 512;  // the name's bytes, terminated
constexpr std::size_t kTransferLineCapacity = 600;  // keyword lines kept for parsing

// A line collected across pieces, up to its capacity (the rest is dropped
// and `overflow` set).
struct HeldLine {
    std::uint16_t length;
    std::uint8_t started;   // the line has had a piece with bytes
    std::uint8_t overflow;  // bytes beyond the room were dropped
    std::uint8_t skipping;  // the line was judged: its other pieces are ignored
    char bytes[kTransferLineCapacity];
};

// uuencode: `begin MODE NAME` (MODE octal, NAME the rest of the line), then
// data lines (a length character, then four characters per three bytes, ` `
// or `` ` `` for zero, characters missing at the line end read as zero,
// anything after the data ignored) up to `end`. An empty line ends a block
// cut short. A block starts (kInBlock) only with its first data line, which
// must have no character outside ` `..`` ` `` and lack at most two at its
// end: a begin line followed by anything else was text, and the decoder
// goes on seeking (the line after it may be a begin line itself). `begin`
// straight followed by `end` goes from kSeeking to kEnded: an empty block.
// Later, a data line with a character outside ` `..`` ` `` is not decoded
// and is counted in `bad_lines`. The name, mode and counts are those of the
// latest begin line from the call that read it on.
struct UuState {
    BlockPhase phase;
    std::uint8_t begin_read;      // a begin line was read; its block is not yet confirmed
    std::uint32_t mode;           // the begin line's MODE
    std::uint8_t name_truncated;  // NAME was longer than the room for it
    char name[kTransferNameCapacity];
    std::uint64_t decoded_size;  // bytes written in this block
    std::uint32_t bad_lines;     // data lines not decoded in this block
    HeldLine line;
};

void UuReset(UuState& state);
std::size_t UuDecode(UuState& state, const char* in, std::size_t n, LineEnd end, char* out);
std::size_t UuFinish(UuState& state, char* out);

// yEnc: `=ybegin` with line=, size=, part=, total= and name= (NAME the rest
// of the line), for a part `=ypart begin= end=`, data lines (each byte less
// 42; `=` escapes the next byte, less 64 more), and `=yend` with size=,
// part=, pcrc32= and crc32=. The decoded bytes' CRC-32 and size are checked
// against `=yend` (for a part: its size and pcrc32; the whole file's crc32
// is the caller's to check across parts, with YencCrcUpdate). A `=` that
// ends a data line escapes nothing and is dropped. A `=ybegin` inside a
// block cuts it short: the call that read it leaves kCutShort (with the old
// block's values), and the next call starts the new block.
constexpr std::size_t kYencCrcBatch = 1024;
struct YencState {
    BlockPhase phase;
    std::uint8_t escape_held;    // a `=` ended the last piece of a data line
    std::uint8_t line_kind;      // what the current line is, as far as known
    std::uint8_t begin_pending;  // a `=ybegin` cut the block short: the next call starts it
    std::uint8_t name_truncated;
    char name[kTransferNameCapacity];
    // Values of the keyword lines; 0 when not given, and then the matching
    // `has_` flag is 0 too.
    std::uint8_t has_size, has_part, has_total, has_part_range, has_end_size, has_end_crc,
        has_file_crc;
    std::uint32_t line_length;  // =ybegin line=
    std::uint64_t size;         // =ybegin size= (the whole file)
    std::uint32_t part, total;
    std::uint64_t part_begin, part_end;  // =ypart begin= end= (1-based, inclusive)
    std::uint64_t end_size;              // =yend size=
    std::uint32_t end_crc;               // =yend pcrc32= for a part, else crc32=
    std::uint32_t file_crc;              // =yend crc32= of a part: the whole file's
    // What was decoded in this block, and the checks made at `=yend`. The
    // CRC is complete once the block has ended or been cut short; until then
    // up to kYencCrcBatch bytes wait in crc_pending.
    std::uint64_t decoded_size;
    std::uint32_t crc;
    std::uint16_t crc_pending_length;
    char crc_pending[kYencCrcBatch];
    std::uint8_t size_mismatch;  // decoded_size differs from =yend size= (or the part's range)
    std::uint8_t crc_mismatch;   // crc differs from the CRC =yend gave
    HeldLine line;
};

void YencReset(YencState& state);
std::size_t YencDecode(YencState& state, const char* in, std::size_t n, LineEnd end, char* out);
std::size_t YencFinish(YencState& state, char* out);

// The CRC-32 of yEnc (and zip, gzip, PNG) continued over `n` more bytes; 0
// starts it.
std::uint32_t YencCrcUpdate(std::uint32_t crc, const char* data, std::size_t n);

// `begin MODE NAME` after `keyword` ("begin" or "begin-base64") at the
// start of `text`: one blank, octal digits (at most six), then one blank and
// the name, the rest of the line (which may be empty, as may the blank
// before it). `name_at` receives where the name starts.
bool ParseBeginText(const char* text, std::size_t length, const char* keyword, std::uint32_t& mode,
                    std::size_t& name_at);

// ---------------------------------------------------------------- begin-base64

// The lines of a `begin-base64 MODE NAME` ... `====` block in text: the
// classifier says which lines are the block's body, which the caller hands
// to the base64 decoder piece by piece.
enum class Base64BlockLine : std::uint8_t {
    kText,   // outside a block (or a begin line not yet complete)
    kBegin,  // the begin line just ended: mode and name are known
    kBody,   // a piece of a body line: base64 for the caller's decoder
    kEnd,    // the `====` line (or an empty line: cut_short) just ended the block
    kSkip,   // a line inside the block starting with `=` that is not `====`
};
struct Base64BlockState {
    std::uint8_t in_block;
    std::uint8_t cut_short;  // the block ended at an empty line, not at `====`
    std::uint8_t line_kind;  // what the current line is, as far as known
    std::uint32_t mode;
    std::uint8_t name_truncated;
    char name[kTransferNameCapacity];
    HeldLine line;
};

void Base64BlockReset(Base64BlockState& state);
Base64BlockLine Base64BlockFeed(Base64BlockState& state, const char* in, std::size_t n,
                                LineEnd end);

// ---------------------------------------------------------------- raw bodies

// The first line start in [data, data+n) whose line
// begins with "--" (a boundary candidate), found with memchr; n when there
// is none. `at_line_start` says whether data[0] starts a line (the data
// before it ended with LF or CR). A line start is the byte after LF, or after
// a CR that no LF follows. A "-" that ends the data at a line start is a
// candidate too: the caller judges it when more data comes.
std::size_t FindDashLineStart(const char* data, std::size_t n, bool at_line_start);
