#pragma once

// The mail rules read the input as a mail client reads a message or an
// mbox: header blocks, multiparts with their boundaries, enclosed messages,
// and in an mbox one message after another. Every leaf part that is an
// attachment is saved, decoded by its own transfer encoding; text bodies
// are never saved, but what is pasted into them (base64 that starts with a
// known kind's magic, uuencoded blocks) is.

#include <cstddef>
#include <cstdint>

#include "mime_part.h"
#include "yenc_sets.h"

// Where the reader stands between two lines of the input.
enum class MailState : std::uint8_t {
    kHeader,  // a header block: of a message, of a part, or of an enclosed message
    kText,    // a text body: pasted files are looked for
    kSkip,    // nothing to save up to the next boundary or separator
};

struct MailScan {
    MailState state;
    std::uint8_t seen_line;       // a line of this input has been read
    std::uint8_t mbox;            // the input's first line begins "From ": an mbox
    std::uint8_t previous_blank;  // the line before was empty
    std::uint8_t top_header;      // the header being read is a message's own
    std::uint8_t digest_part;     // ... is a part of a multipart/digest
    std::uint8_t header_fields;   // a field began in the header being read
    std::uint8_t after_message;   // the message's outermost multipart has just closed
    std::uint8_t loose;           // the input does not begin with a header: text, not a message
    // Pasted base64 in a text body: the line before is a base64 data line
    // (only base64 characters and trailing blanks), with this many
    // characters that are not '=' (capped).
    std::int16_t previous_is_data;
    std::uint64_t previous_values;
    // The scan goes on inside a line: the last body ended before its end.
    std::int16_t mid_line;
    // The part being saved: its transfer encoding, and where its body's
    // first line starts.
    MimeEncoding body_encoding;
    // The yEnc block just saved failed its checks (or had no end line), and
    // why, when a system call was the cause (its set's spool failed).
    std::uint8_t block_damaged;
    SystemError block_error;
    // The text body being read is quoted-printable, read as written until a
    // line that may begin a pasted block; the line before ended in a soft
    // break (the next line continues it, and starts no decoded line).
    std::uint8_t text_quoted_printable;
    std::uint8_t previous_soft_break;
    // The multipart yEnc set being saved (the sets are app.yenc_sets).
    YencSet* yenc_saving;
};

// A new input under the mail rules: forgets what the last one said.
void StartMailInput();

// The mail rules' ScanAndDecodePart: reads from the input's position to the
// next attachment of a chosen kind, asks where to save it, decodes it, or
// ends the run at the end of the input. Every leaf part passed on the way
// that is not a text body is reported (IDS_PART_SKIPPED_*), once.
void ScanAndDecodeMailPart();
