#pragma once

// The mail scanner: a body starts only where a base64 run starts, its kind
// is decided on the decoded bytes, and its name comes from its own MIME part.

#include <cstdint>

// Where the scan stands between two lines of the input.
struct MailScan {
    // The line before is a base64 data line (only base64 characters and
    // trailing blanks), with this many characters that are not '=' (capped).
    std::int16_t previous_is_data;
    std::uint64_t previous_values;
    // The scan goes on inside a line: the last body ended before its end.
    std::int16_t mid_line;
};

// A new input under the mail rules: forgets what the last one said.
void StartMailInput();

// The mail rules' ScanAndDecodePart: scans from the input's position to the
// next line that starts a body of a chosen kind, asks where to save, decodes
// the body, or ends the run at the end of the input. A named part skipped
// on the way is reported (IDS_PART_SKIPPED_NOT_CHOSEN, _UNRECOGNISED).
void ScanAndDecodeMailPart();
