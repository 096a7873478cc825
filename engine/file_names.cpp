/*
 * Classifies the bytes of names, walks UTF-8 and splits paths, keeping no state between calls. The
 * byte tests build on one another, so a change to the control-byte test also changes which bytes
 * are replaced. The UTF-8 walk advances by whole sequences, and the path splits scan backwards.
 */
#include "file_names.h"

#include <cstring>

bool IsFolderName(const char* name, std::size_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

bool IsFolderName(const char* name) {
    // Three bytes are enough: a longer name such as "..a" measures 3, which matches neither form.
    return IsFolderName(name, strnlen(name, 3));
}

bool IsUsableFileName(const char* name) {
    return name[0] != '\0' && !IsFolderName(name);
}

bool IsControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool IsUnsafeNameByte(unsigned char c) {
    return c == '/' || c == '\\' || IsControlByte(c);
}

char SafeNameByte(char c) {
    return IsUnsafeNameByte(static_cast<unsigned char>(c)) ? kSafeNameByte : c;
}

bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

bool IsC1Control(const unsigned char* p, std::size_t length) {
    // The second byte has no lower check, so the sequence must already be valid: C2 41 would pass.
    return length == 2 && p[0] == 0xC2 && p[1] <= 0x9F;
}

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        // Bounds on the second byte reject E0 80 80 (overlong), ED A0 80 (U+D800) and F4 90 80 80
        // (U+110000).
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < need) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < need; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return need;
}

std::size_t ValidUtf8Prefix(const char* bytes, std::size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    while (i < length) {
        std::size_t sequence = Utf8SequenceLength(p + i, length - i);
        // A sequence cut off by the end stops the walk too: 61 C3 gives 1.
        if (sequence == 0) break;
        i += sequence;
    }
    return i;
}

std::size_t FolderLength(const char* path, std::size_t length) {
    for (std::size_t i = length; i > 0; --i)
        if (path[i - 1] == '/') return i;
    return 0;
}

const char* LastComponent(const char* path) {
    return path + FolderLength(path, std::strlen(path));
}

std::size_t ExtensionStart(const char* name, std::size_t length) {
    // ".profile" gives 0, and "a.tar.gz" gives 5.
    for (std::size_t i = length; i > 0; --i)
        if (name[i - 1] == '.') return i - 1;
    return length;
}
