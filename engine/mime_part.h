#pragma once

#include <cstddef>
#include <cstdint>

#include "mime_text.h"

// The MIME structure around the mail scanner's lines: which lines are header
// fields, where a part's header ends, which lines are boundaries, and the
// name a part's own Content-Type and Content-Disposition fields give it.
//
// The scanner feeds every line it reads outside the bodies it decodes, in
// order. A name belongs to its part: it is taken from the part's header
// (folded lines joined; "filename" preferred to "name"; quoted strings,
// RFC 2231 parameters and RFC 2047 encoded words decoded) and forgotten at
// the next boundary line if no body used it.

// A decoded, safe name: at most 255 bytes of UTF-8 and a terminator.
constexpr std::size_t kMimeNameCapacity = 256;
// One header field (Content-Type, Content-Disposition or
// Content-Transfer-Encoding) with its folded lines joined. A longer field
// keeps its first parameters that fit whole.
constexpr std::size_t kMimeFieldCapacity = 8192;
// Boundaries of the enclosing multiparts (RFC 2046 allows 70 characters);
// deeper nesting than this forgets the outermost.
constexpr std::size_t kMimeBoundaryCapacity = 80;
constexpr std::size_t kMimeBoundaryDepth = 8;

enum class MimeLine {
    kText,       // a body or text line (a header block ends before it)
    kHeader,     // a line of a header block: a field or its continuation
    kHeaderEnd,  // the blank line that ends a header block
    kBoundary,   // a boundary line of an enclosing multipart
};

enum class MimeField : std::uint8_t { kOther, kContentType, kDisposition, kTransferEncoding };

struct MimePart {
    // Set by the front end once; MimePartReset keeps it. Without one only
    // UTF-8, ASCII, Latin-1 and Windows-1252 names are converted.
    CharsetConverter convert;

    // Where the line reader stands.
    std::uint8_t in_header;      // lines belong to a header block
    std::uint8_t mid_line;       // the last piece fed did not end its line
    std::uint8_t seen_line;      // a line of the input has been fed
    std::uint8_t header_fields;  // a field began in this header block
    std::uint8_t embedded_next;  // this part holds a message whose header follows
    std::uint8_t type_seen;      // this header block had a Content-Type field
    std::uint8_t part_header;    // this header block follows a boundary line
    MimeLine line_kind;          // what the line being fed is

    // The header field being gathered (only the three that matter).
    MimeField field;
    std::uint8_t field_overflow;  // the field did not fit: only whole parameters kept
    std::size_t field_length;
    char field_text[kMimeFieldCapacity];

    // What the part's header said.
    std::uint8_t has_encoding;  // a Content-Transfer-Encoding field was seen
    std::uint8_t is_base64;     // ... and it said base64
    std::uint8_t name_used;     // a body took the name
    char name[kMimeNameCapacity];
    char filename_found[kMimeNameCapacity];  // the header's first filename so far
    char name_found[kMimeNameCapacity];      // the header's first name so far
    std::size_t pending_boundary_length;     // a multipart's boundary, pushed at header end
    std::uint8_t pending_digest;             // ... of a multipart/digest
    char pending_boundary[kMimeBoundaryCapacity];

    // Boundaries of the enclosing multiparts, innermost last.
    std::size_t boundary_count;
    std::size_t boundary_length[kMimeBoundaryDepth];
    std::uint8_t boundary_digest[kMimeBoundaryDepth];  // a digest: parts are messages by default
    char boundaries[kMimeBoundaryDepth][kMimeBoundaryCapacity];
};

// Starts afresh for a new input.
void MimePartReset(MimePart& part);

// Takes the next line the scanner read, without its line end. A long line
// may come in pieces: `line_complete` is false for every piece but the last.
// The first piece decides what the line is; every piece returns it.
MimeLine MimePartFeedLine(MimePart& part, const char* line, std::size_t length, bool line_complete);

// No body may start here: the part has a name and a transfer encoding other
// than base64 (up to the next boundary line).
bool MimePartBlocksBodies(const MimePart& part);

// The part has a name and its transfer encoding is base64.
bool MimePartIsNamedBase64(const MimePart& part);

// The part's name: decoded, safe as a file name, at most 255 bytes of UTF-8;
// "" when the part gave none or a body already used it.
const char* MimePartName(const MimePart& part);

// A body used the name: later bodies of the same part get none.
void MimePartForgetName(MimePart& part);
