#pragma once

#include <cstddef>
#include <cstdint>

#include "mime_text.h"

// What the mail reader knows of the MIME structure around its line: the
// header block being read (the fields that matter gathered with their folded
// lines joined, the first field of each name winning) and the boundaries of
// the multiparts that enclose the line.

// A decoded, safe name: at most 255 bytes of UTF-8 and a terminator.
constexpr std::size_t kMimeNameCapacity = 256;
// One header field with its folded lines joined. A longer field keeps its
// first parameters that fit whole.
constexpr std::size_t kMimeFieldCapacity = 16384;
// A field's name as far as the reader looks at it.
constexpr std::size_t kMimeFieldNameCapacity = 64;
// Boundaries of the enclosing multiparts (RFC 2046 allows 70 characters,
// real mail has longer ones; a line holds at most 998); deeper nesting than
// kMimeBoundaryDepth forgets the outermost.
constexpr std::size_t kMimeBoundaryCapacity = 1000;
constexpr std::size_t kMimeBoundaryDepth = 16;
// A media type ("application/vnd.openxmlformats-...") as far as it is kept.
constexpr std::size_t kMimeTypeCapacity = 128;

// A part's Content-Transfer-Encoding, by its first word.
enum class MimeEncoding : std::uint8_t {
    kRaw,  // 7bit, 8bit, binary, none, or one the reader does not know
    kBase64,
    kQuotedPrintable,
    kUuencode,  // x-uuencode, x-uue, uuencode
    kYenc,      // no transfer encoding: a yEnc block pasted into text
};

// What one header block said.
struct MimeHeader {
    char type[kMimeTypeCapacity];  // lower case; "" when the header had none
    std::uint8_t attachment;       // Content-Disposition: attachment
    MimeEncoding encoding;
    char name[kMimeNameCapacity];  // filename, else name; decoded and safe; "" for none
    std::size_t boundary_length;   // a multipart's boundary (0: none)
    char boundary[kMimeBoundaryCapacity];
};

struct MimePart {
    // Set by the front end once; MimePartReset keeps it. Without one only
    // UTF-8, ASCII, Latin-1 and Windows-1252 names are converted.
    CharsetConverter convert;

    // The header block being read.
    std::uint8_t field_open;      // a field is being gathered
    std::uint8_t field_overflow;  // it did not fit: only whole parameters kept
    std::uint8_t seen_type;       // the first of each field has been taken
    std::uint8_t seen_disposition;
    std::uint8_t seen_encoding;
    std::size_t field_name_length;
    char field_name[kMimeFieldNameCapacity];
    std::size_t field_length;
    char field_text[kMimeFieldCapacity];
    char filename_found[kMimeNameCapacity];
    char name_found[kMimeNameCapacity];
    MimeHeader header;

    // Boundaries of the enclosing multiparts, innermost last; `boundary_digest`
    // marks a multipart/digest, whose parts are messages by default.
    std::size_t boundary_count;
    std::size_t boundary_length[kMimeBoundaryDepth];
    std::uint8_t boundary_digest[kMimeBoundaryDepth];
    char boundaries[kMimeBoundaryDepth][kMimeBoundaryCapacity];
};

// Starts afresh for a new input or a new message of an mbox: no header, no
// enclosing multipart.
void MimePartReset(MimePart& part);

// A new header block begins: nothing of the last one stays.
void MimeHeaderStart(MimePart& part);

// A header field's line: "NAME:" (blanks allowed before the colon) with a
// name of printable characters. Sets `colon` to the colon's index.
bool MimeIsFieldLine(const char* line, std::size_t length, std::size_t& colon);

// The first piece of a field's line (`colon` from MimeIsFieldLine). The
// field that was being gathered is finished first.
void MimeHeaderField(MimePart& part, const char* line, std::size_t length, std::size_t colon);

// More of the field being gathered: a folded line, or a later piece of a
// long line.
void MimeHeaderMore(MimePart& part, const char* text, std::size_t length);

// The field being gathered as it stands (name and unfolded value), for a
// reader that keeps other fields than the MIME ones; false when none is
// open. Called before the next MimeHeaderField or MimeHeaderEnd.
bool MimeHeaderOpenField(const MimePart& part, const char*& name, std::size_t& name_length,
                         const char*& value, std::size_t& value_length);

// The header block is over: part.header says what it held.
void MimeHeaderEnd(MimePart& part);

// Pushes a multipart's boundary; at kMimeBoundaryDepth the outermost is
// forgotten.
void MimePushBoundary(MimePart& part, const char* boundary, std::size_t length, bool digest);

// Whether `line` ("--" BOUNDARY, "--" after it for the last one, trailing
// blanks allowed) is a boundary line of an enclosing multipart. Returns the
// depth (1 the outermost) of the innermost multipart it belongs to, or 0;
// `closing` tells the last one. Only the first `length` bytes of a line are
// looked at: a longer line is no boundary line.
std::size_t MimeMatchBoundary(const MimePart& part, const char* line, std::size_t length,
                              bool& closing);
