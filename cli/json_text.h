#pragma once

#include <cstdio>

// Writes `text` to `out` as a JSON string, quotes included. Valid UTF-8 is
// copied as it is; every byte that is not part of valid UTF-8 becomes the
// escape \udcXX, the lone surrogate U+DC00 + byte, which is how Python's
// "surrogateescape" reads such a byte, so a reader recovers the exact bytes
// of a path that is not UTF-8.
void WriteJsonString(std::FILE* out, const char* text);
