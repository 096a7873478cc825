#pragma once

#include <cstddef>

// Building the UTF-8 text of a header value: raw bytes read as UTF-8, bytes
// of a named charset converted, RFC 2047 encoded words decoded. Every append
// checks its room; what does not fit is dropped and recorded.

// Converts `length` bytes in `charset` (a terminated name) to UTF-8 into
// `out`, each byte sequence the charset does not define becoming U+FFFD.
// Returns the bytes written, or -1 when it does not know the charset. A
// front end may offer one (glibc's iconv); without it only UTF-8, ASCII,
// Latin-1 and Windows-1252 are known.
using CharsetConverter = long (*)(const char* charset, const char* in, std::size_t length,
                                  char* out, std::size_t capacity);

struct TextBuffer {
    char* data;
    std::size_t capacity;
    std::size_t length;
    bool overflow;  // something did not fit
};

inline TextBuffer MakeTextBuffer(char* data, std::size_t capacity) {
    return TextBuffer{data, capacity, 0, false};
}

// Bytes as they are.
void TextAppendBytes(TextBuffer& text, const char* bytes, std::size_t length);

// Bytes read as UTF-8: a byte that does not belong to a valid sequence
// becomes U+FFFD.
void TextAppendUtf8(TextBuffer& text, const char* bytes, std::size_t length);

// Bytes in `charset` (not terminated, `charset_length` bytes), converted to
// UTF-8. An unknown charset reads them as UTF-8.
void TextAppendCharset(TextBuffer& text, const char* charset, std::size_t charset_length,
                       const char* bytes, std::size_t length, CharsetConverter convert);

// A header value with its RFC 2047 encoded words decoded: a word counts
// where it begins the value or follows white space, white space between two
// words is dropped, and anything else stays as written (raw bytes read as
// UTF-8).
void TextAppendDecodedWords(TextBuffer& text, const char* value, std::size_t length,
                            CharsetConverter convert);
