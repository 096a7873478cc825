#pragma once

#include <cstddef>

// The engine's charset converter for header names, on the C library's
// iconv: any charset it knows, converted to UTF-8, a byte sequence it
// cannot convert becoming U+FFFD. -1 when it does not know the charset.
long ConvertCharsetWithIconv(const char* charset, const char* in, std::size_t length, char* out,
                             std::size_t capacity);
