#pragma once

// What a body byte means, written once for both forms of the body decoder
// (body_decoder.cpp and fast_decoder.cpp build their tables from these),
// and the gathering of values into bytes for the short decoders that make
// no host calls (an encoded word, an enclosed message decoded whole).

#include <cstdint>

// The base64 alphabet of MIME, in the order of the values 0-63.
inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A byte whose low seven bits are a control code (00-1F, 7F-9F, FF) is
// skipped: line breaks and tabs vanish, a space does not.
constexpr bool IsSkippedByte(int byte) {
    return ((byte + 1) & 0x7F) < 33;
}

// What a significant byte decodes to, by its low seven bits only (0xC1
// decodes as 'A'): its value 0-63, a pad, which adds no bits, or a
// terminator, which ends the body.
constexpr int kPadValue = -1;
constexpr int kTerminatorValue = -2;
constexpr int Base64Value(int byte) {
    int low_seven = byte & 0x7F;
    if (low_seven == '=') return kPadValue;
    for (int value = 0; value < 64; ++value)
        if (kBase64Alphabet[value] == low_seven) return value;
    return kTerminatorValue;
}

// Six bits per value, a byte out for every eight, as the body decoder's
// PutBits gathers them; bits left over at the end are dropped.
struct Base64Bits {
    std::uint32_t bits;
    int count;
};
// Adds `value` (0-63); true when that completed `byte`.
inline bool Base64AddValue(Base64Bits& gathered, int value, unsigned char& byte) {
    gathered.bits = gathered.bits << 6 | static_cast<std::uint32_t>(value);
    gathered.count += 6;
    if (gathered.count < 8) return false;
    gathered.count -= 8;
    byte = static_cast<unsigned char>(gathered.bits >> gathered.count);
    return true;
}
