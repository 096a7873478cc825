/*
 * Turns names and paths into text a terminal shows without acting on it, and back again. The
 * escaper walks the input one UTF-8 sequence at a time and copies printable ones unchanged; the
 * reverse direction searches the same letter table, so the two agree on each letter escape.
 * Streaming output cuts long text into pieces that fit a fixed buffer and passes each through the
 * escaper. No state is kept between calls.
 */
#include "shown_text.h"

#include <cstring>

#include "file_names.h"

int Utf8SequenceLength(const unsigned char* s) {
    // No sequence is longer than 4 bytes, and the terminator ends the text.
    std::size_t left = strnlen(reinterpret_cast<const char*>(s), 4);
    return static_cast<int>(Utf8SequenceLength(s, left));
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
    // Three digits are written even for small values, so a digit that follows in the text is not
    // taken into the escape: byte 27 gives 0, 3, 3, that is \033.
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
        bool c1 = IsC1Control(s, static_cast<std::size_t>(sequence));
        // An invalid byte is escaped alone and counted as one, since a step of 0 would never end
        // the loop.
        if (sequence == 0) {
            piece_length = EscapeByte(*s, piece);
            sequence = 1;
        } else if (c1) {
            // Both bytes of the encoded control are escaped, 8 bytes in all: C2 9B becomes
            // \302\233.
            piece_length = EscapeByte(s[0], piece);
            piece_length += EscapeByte(s[1], piece + piece_length);
        } else if (sequence == 1 && (IsControlByte(*s) || *s == '\\')) {
            piece_length = EscapeByte(*s, piece);
        } else {
            piece_length = static_cast<std::size_t>(sequence);
            std::memcpy(piece, s, piece_length);
        }
        // The 1 keeps room for the terminator: with capacity 4, a four-byte escape is left out and
        // the result is empty.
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
            // A first digit of at most 3 keeps the value within a byte (\377 is 255), and the
            // tests stop at a terminator before reading past it.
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
        // On false, `out` holds an unterminated beginning of the result.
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
        // The limit is tested before each character, so one starting at 119 may end at 123;
        // escaped, that is at most 492 bytes, and `shown` never cuts it short.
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
