#pragma once

// The lines of the mail reader: how a line ends, and which lines end the
// parts around them (a boundary line, an mbox separator). The reader and
// the body loops of the parts it saves read lines the same way.

#include <cstddef>
#include <cstdint>

#include "input_stream.h"
#include "transfer_decoders.h"

// A line ends at LF, CR LF, a lone CR, or CR CR LF (one line end, as mail
// written through two converters has it): a LineEnd. kNone for a piece that
// did not end its line and for a last line the input ends.

// Lines are read in pieces of at most this many bytes: the first piece of a
// line decides what it is (a boundary line is at most 1004 bytes long).
constexpr std::size_t kLinePieceCapacity = 4096;

// The bytes a vector scan of the input's buffer reads past its last byte
// (the buffer has that much room past its end).
constexpr std::size_t kVectorWidth = 16;
static_assert(kVectorWidth <= kInputSlack);

// The first line end (CR or LF) in [from, end), or `end`; `end` is within
// the input's buffer.
const unsigned char* FindLineEnd(const unsigned char* from, const unsigned char* end);

// One piece of a line read from app.input: its bytes up to the line end,
// which is taken but not stored, or up to `capacity` bytes.
struct LinePiece {
    std::size_t length;
    LineEnd end;
    bool ended;  // the line ended (the end of the input ends it too)
    bool any;    // false at the end of the input: nothing was read
};
LinePiece ReadLinePiece(char* piece, std::size_t capacity);

// Reads and drops the rest of a line whose first piece did not end it.
void SkipRestOfLine();

// What a line that begins with `piece` does to the parts around it, given
// what the reader knows (app.mime's boundaries, app.mail_scan's mbox state
// and whether the line before was empty): a boundary line of an enclosing
// multipart (its depth, 1 the outermost, and whether it closes it), or a
// separator that begins the next message of an mbox. `line_ended`: the piece
// is the whole line. The input stays where it was.
enum class LineBreak : std::uint8_t { kNone, kBoundary, kSeparator };
LineBreak BreakOfLine(const char* piece, std::size_t length, bool line_ended, std::size_t& depth,
                      bool& closing);

// The byte at `offset` of the input (read there: the input is left after
// it), -1 past its end.
int ByteAt(std::uint64_t offset);

// The start of the line holding the input's position (the position itself
// at a line start), looked for at most 4 KiB back, and whether the line
// before it is empty (LF LF, CR LF CR LF, CR CR). The input is put back.
// False when no line start is that near.
bool FindLineStart(std::uint64_t& start, bool& empty_before);
