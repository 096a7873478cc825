#include "shown_text.h"

#include <cstring>

int Utf8SequenceLength(const unsigned char* s) {
    auto continuation = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(s[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= low && s[1] <= high && continuation(s[2]) && continuation(s[3]) ? 4 : 0;
    }
    return 0;
}

namespace {

// The C escape letter of a control byte that has one, else 0.
char EscapeLetter(unsigned char c) {
    switch (c) {
        case '\a':
            return 'a';
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\v':
            return 'v';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

// Writes the escape of byte `c` to `to`: 2 or 4 bytes, not terminated.
std::size_t EscapeByte(unsigned char c, char* to) {
    to[0] = '\\';
    if (char letter = EscapeLetter(c)) {
        to[1] = letter;
        return 2;
    }
    to[1] = static_cast<char>('0' + (c >> 6));
    to[2] = static_cast<char>('0' + ((c >> 3) & 7));
    to[3] = static_cast<char>('0' + (c & 7));
    return 4;
}

}  // namespace

std::size_t EscapeForTerminal(const char* text, char* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    while (*s != '\0') {
        char piece[16];
        std::size_t piece_length;
        int sequence = Utf8SequenceLength(s);
        // U+0080 to U+009F are the C1 controls, encoded as C2 80 to C2 9F.
        bool c1 = sequence == 2 && s[0] == 0xC2 && s[1] <= 0x9F;
        if (sequence == 0) {
            piece_length = EscapeByte(*s, piece);
            sequence = 1;
        } else if (c1) {
            piece_length = EscapeByte(s[0], piece);
            piece_length += EscapeByte(s[1], piece + piece_length);
        } else if (sequence == 1 && (*s < 0x20 || *s == 0x7F || *s == '\\')) {
            piece_length = EscapeByte(*s, piece);
        } else {
            piece_length = static_cast<std::size_t>(sequence);
            std::memcpy(piece, s, piece_length);
        }
        if (length + piece_length + 1 > capacity) break;
        std::memcpy(out + length, piece, piece_length);
        length += piece_length;
        s += sequence;
    }
    out[length] = '\0';
    return length;
}

bool UnescapeFromTerminal(const char* text, char* out, std::size_t capacity) {
    static constexpr char kLetters[] = "abtnvfr\\";
    std::size_t length = 0;
    for (const char* p = text; *p != '\0';) {
        char c = *p++;
        if (c == '\\' && *p != '\0') {
            const char* letter = std::strchr(kLetters, *p);
            if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' &&
                p[2] <= '7') {
                c = static_cast<char>((p[0] - '0') << 6 | (p[1] - '0') << 3 | (p[2] - '0'));
                p += 3;
            } else if (letter) {
                for (unsigned char byte = 1; byte < 0x80; ++byte)
                    if (EscapeLetter(byte) == *p) c = static_cast<char>(byte);
                ++p;
            } else {
                c = *p++;
            }
        }
        if (length + 1 >= capacity) return false;
        out[length++] = c;
    }
    out[length] = '\0';
    return true;
}

void WriteShown(std::FILE* stream, const char* text, bool to_terminal) {
    if (!to_terminal) {
        std::fputs(text, stream);
        return;
    }
    // Pieces of whole characters, each at most 123 bytes, which escape into
    // at most four bytes each.
    char shown[512];
    const char* rest = text;
    while (*rest != '\0') {
        std::size_t take = 0;
        const unsigned char* s = reinterpret_cast<const unsigned char*>(rest);
        while (s[take] != '\0' && take < 120) {
            int sequence = Utf8SequenceLength(s + take);
            take += sequence == 0 ? 1 : static_cast<std::size_t>(sequence);
        }
        char piece[128];
        std::memcpy(piece, rest, take);
        piece[take] = '\0';
        std::fwrite(shown, 1, EscapeForTerminal(piece, shown, sizeof shown), stream);
        rest += take;
    }
}
