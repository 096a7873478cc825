#pragma once

#include <cstddef>

#include "mime_part.h"
#include "mime_text.h"

// What one Content-Type or Content-Disposition field says, with its
// parameters decoded: quoted strings unquoted (a backslash stands for the
// character after it), RFC 2231 values and continuations joined and
// converted, RFC 2047 words decoded, the names made safe.
struct MimeFieldValues {
    char type[64];  // the value before the parameters, lower case ("multipart/mixed")
    char filename[kMimeNameCapacity];
    char name[kMimeNameCapacity];
    char boundary[kMimeBoundaryCapacity];
    std::size_t boundary_length;
};

// `text` is the field's value (after its colon, folded lines joined).
// `truncated`: the field did not fit its buffer, so a parameter that runs
// to the end of `text` is incomplete and left out.
void MimeParseField(const char* text, std::size_t length, bool truncated, CharsetConverter convert,
                    MimeFieldValues& values);
