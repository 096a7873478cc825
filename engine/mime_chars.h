#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The character tests of MIME header text, ASCII only: header syntax knows
// no other case or digits.

// White space inside a header value (folding leaves CR and LF in none of
// ours, but a stray one counts as white space too).
inline bool IsMimeWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `length` bytes at `a` equal `b_length` bytes at `b`, ignoring ASCII case.
inline bool SameAsciiWord(const char* a, std::size_t length, const char* b, std::size_t b_length) {
    if (length != b_length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

inline bool SameAsciiWord(const char* a, std::size_t length, const char* word) {
    return SameAsciiWord(a, length, word, std::strlen(word));
}

// The value of a hexadecimal digit, or -1.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// HexDigitValue of every byte, for the decoders that look up many escapes.
struct HexDigitTable {
    std::int8_t value[256];
    constexpr HexDigitTable() : value{} {
        for (int byte = 0; byte < 256; ++byte)
            value[byte] = static_cast<std::int8_t>(HexDigitValue(static_cast<char>(byte)));
    }
};
inline constexpr HexDigitTable kHexDigits;
