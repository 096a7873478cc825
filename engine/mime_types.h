#pragma once

#include <cstddef>

// The media types the mail rules know by name: the extension a part of that
// type is saved with when neither its name nor its magic gives one, and the
// type a name's extension stands for when the part's header says nothing
// better (no type, or application/octet-stream).

// The extension (".ics") of media type `type` (lower case), or "" when the
// table does not know it.
const char* ExtensionOfType(const char* type);

// The media type of a name's extension (the text from its last '.', any
// case), or "" when the table does not know it.
const char* TypeOfExtension(const char* extension, std::size_t length);

// Whether `type` (lower case) matches `pattern`: the same type in any case,
// or "MAJOR/*" for every type of that major type.
bool TypeMatches(const char* type, const char* pattern, std::size_t pattern_length);
