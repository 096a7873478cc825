#pragma once

#include <cstddef>

// A decoded name made fit to be a file name in the output folder. The name
// is valid UTF-8 (`length` bytes). '/', '\' and control characters (C0, DEL,
// U+0080-U+009F, as characters, never bytes of a longer sequence) become
// '_'; "." and ".." are refused; a name longer than `capacity` - 1 bytes is
// cut at a character boundary, keeping its extension (from the last '.').
// Returns the length written to `out` (terminated), 0 when refused or empty.
std::size_t MakeSafeName(const char* name, std::size_t length, char* out, std::size_t capacity);
