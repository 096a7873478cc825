/*
 * Matches the start of a text line against base64 forms of file signatures, and turns the 1-based
 * number it gives back into the table entry.
 */
#include "signature_table.h"

#include <cstring>

const Signature SignatureTable[kPartTypeCount] = {
    {"/9j/", ".jpg", "JPEG"},          // FF D8 FF
    {"R0lGODdh", ".gif", "GIF"},       // GIF87a (the 1989 form differs)
    {"Qk", ".bmp", "BITMAP"},          // BM
    {"UklGR", ".wav", "WAV"},          // RIFF
    {"UEsDB", ".zip", "ZIP"},          // PK 03 04
    {"AAABsx", ".mpg", "MPEG"},        // 00 00 01 B3
    {"TV", ".exe", "EXE"},             // MZ
    {"JSFQUy", ".eps", "Postscript"},  // %!PS-
};

int MatchSignature(const char* line) {
    for (int i = 0; i < kPartTypeCount; ++i) {
        const char* prefix = SignatureTable[i].prefix;
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) return i + 1;
    }
    return 0;
}

const Signature& SignatureOf(int part_type) {
    // `part_type` must be 1-8: the 0 for no match has no entry.
    return SignatureTable[part_type - 1];
}
