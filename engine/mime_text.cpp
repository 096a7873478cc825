#include "mime_text.h"

#include <cstring>

#include "base64_rules.h"
#include "file_names.h"
#include "mime_chars.h"
#include "mime_part.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kCharsetNameCapacity = 64;

// Windows-1252's characters at 0x80-0x9F (0 where it defines none).
constexpr unsigned short kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendCodePoint(TextBuffer& text, unsigned code) {
    char bytes[3];
    std::size_t length;
    if (code < 0x80) {
        bytes[0] = static_cast<char>(code);
        length = 1;
    } else if (code < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (code >> 6));
        bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
        length = 2;
    } else {
        bytes[0] = static_cast<char>(0xE0 | (code >> 12));
        bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
        length = 3;
    }
    TextAppendBytes(text, bytes, length);
}

// The charsets known without a converter. True when `charset` is one of
// them and the bytes were appended.
bool AppendBuiltInCharset(TextBuffer& text, const char* charset, std::size_t charset_length,
                          const char* bytes, std::size_t length) {
    if (charset_length == 0 || SameAsciiWord(charset, charset_length, "utf-8") ||
        SameAsciiWord(charset, charset_length, "utf8") ||
        SameAsciiWord(charset, charset_length, "us-ascii") ||
        SameAsciiWord(charset, charset_length, "ascii")) {
        // ASCII text with 8-bit bytes in it is read as UTF-8, as raw bytes are.
        TextAppendUtf8(text, bytes, length);
        return true;
    }
    bool latin1 = SameAsciiWord(charset, charset_length, "iso-8859-1") ||
                  SameAsciiWord(charset, charset_length, "iso8859-1") ||
                  SameAsciiWord(charset, charset_length, "latin1") ||
                  SameAsciiWord(charset, charset_length, "latin-1");
    // Mail clients read ISO-8859-1 as the Windows-1252 it nearly always is
    // (the WHATWG Encoding Standard's mapping): 0x96 is an en dash, not C1.
    bool windows1252 = latin1 || SameAsciiWord(charset, charset_length, "windows-1252") ||
                       SameAsciiWord(charset, charset_length, "cp1252");
    if (!latin1 && !windows1252) return false;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned code = static_cast<unsigned char>(bytes[i]);
        if (windows1252 && code >= 0x80 && code <= 0x9F) {
            code = kWindows1252High[code - 0x80];
            if (code == 0) code = 0xFFFD;
        }
        AppendCodePoint(text, code);
    }
    return true;
}

// One encoded word =?charset?B|Q?text?= found at the start of some text.
struct EncodedWord {
    const char* charset;
    std::size_t charset_length;  // without a "*language" suffix
    char encoding;               // 'B' or 'Q'
    const char* text;
    std::size_t text_length;
    std::size_t length;  // of the whole word
};

// An encoded word holds no white space, so the scan stops at the first
// blank: over a whole value the scans never overlap.
bool ParseEncodedWord(const char* p, std::size_t left, EncodedWord& word) {
    if (left < 8 || p[0] != '=' || p[1] != '?') return false;
    std::size_t i = 2;
    while (i < left && p[i] != '?' && !IsMimeWhiteSpace(p[i])) ++i;
    if (i >= left || p[i] != '?' || i == 2) return false;
    word.charset = p + 2;
    word.charset_length = i - 2;
    const void* star = std::memchr(word.charset, '*', word.charset_length);
    if (star)
        word.charset_length =
            static_cast<std::size_t>(static_cast<const char*>(star) - word.charset);
    if (word.charset_length == 0 || word.charset_length >= kCharsetNameCapacity) return false;
    if (i + 2 >= left || p[i + 2] != '?') return false;
    char encoding = p[i + 1];
    if (encoding == 'b' || encoding == 'q') encoding = static_cast<char>(encoding - 'a' + 'A');
    if (encoding != 'B' && encoding != 'Q') return false;
    word.encoding = encoding;
    std::size_t text_start = i + 3;
    std::size_t j = text_start;
    while (j < left && p[j] != '?' && !IsMimeWhiteSpace(p[j])) ++j;
    if (j + 1 >= left || p[j] != '?' || p[j + 1] != '=') return false;
    word.text = p + text_start;
    word.text_length = j - text_start;
    word.length = j + 2;
    return true;
}

// Adds the word's bytes to `out` (room for text_length bytes); false when
// its text is not valid for its encoding.
bool DecodeWordBytes(const EncodedWord& word, char* out, std::size_t& out_length) {
    std::size_t n = 0;
    if (word.encoding == 'Q') {
        for (std::size_t i = 0; i < word.text_length; ++i) {
            char c = word.text[i];
            if (c == '_') {
                out[n++] = ' ';
            } else if (c == '=' && i + 2 < word.text_length &&
                       HexDigitValue(word.text[i + 1]) >= 0 &&
                       HexDigitValue(word.text[i + 2]) >= 0) {
                out[n++] = static_cast<char>(HexDigitValue(word.text[i + 1]) * 16 +
                                             HexDigitValue(word.text[i + 2]));
                i += 2;
            } else {
                out[n++] = c;
            }
        }
    } else {
        Base64Bits gathered{0, 0};
        for (std::size_t i = 0; i < word.text_length; ++i) {
            int c = static_cast<unsigned char>(word.text[i]);
            // A word is ASCII: a byte with its high bit set is no character
            // of it (the body decoder reads only its low seven bits).
            int value = c < 0x80 ? Base64Value(c) : kTerminatorValue;
            if (value == kPadValue) break;
            if (value < 0) return false;
            unsigned char byte = 0;
            if (Base64AddValue(gathered, value, byte)) out[n++] = static_cast<char>(byte);
        }
    }
    out_length += n;
    return true;
}

}  // namespace

void TextAppendBytes(TextBuffer& text, const char* bytes, std::size_t length) {
    std::size_t room = text.capacity - text.length;
    if (length > room) {
        length = room;
        text.overflow = true;
    }
    std::memcpy(text.data + text.length, bytes, length);
    text.length += length;
}

void TextAppendUtf8(TextBuffer& text, const char* bytes, std::size_t length) {
    // Each byte that does not belong to valid UTF-8 becomes U+FFFD.
    std::size_t start = 0;
    for (;;) {
        std::size_t valid = ValidUtf8Prefix(bytes + start, length - start);
        TextAppendBytes(text, bytes + start, valid);
        start += valid;
        if (start == length) break;
        TextAppendBytes(text, kReplacement, 3);
        ++start;
    }
}

void TextAppendCharset(TextBuffer& text, const char* charset, std::size_t charset_length,
                       const char* bytes, std::size_t length, CharsetConverter convert) {
    if (AppendBuiltInCharset(text, charset, charset_length, bytes, length)) return;
    if (convert && charset_length < kCharsetNameCapacity) {
        char name[kCharsetNameCapacity];
        std::memcpy(name, charset, charset_length);
        name[charset_length] = '\0';
        // Any charset turns a byte into at most 4 bytes of UTF-8, and the
        // converter's output is read once more as UTF-8 so nothing invalid
        // passes.
        char converted[kMimeFieldCapacity * 4];
        if (length <= kMimeFieldCapacity) {
            long written = convert(name, bytes, length, converted, sizeof converted);
            if (written >= 0) {
                TextAppendUtf8(text, converted, static_cast<std::size_t>(written));
                return;
            }
        }
    }
    TextAppendUtf8(text, bytes, length);
}

void TextAppendDecodedWords(TextBuffer& text, const char* value, std::size_t length,
                            CharsetConverter convert) {
    // Adjacent words in one charset are joined before conversion, so a
    // character split between two words comes out whole.
    char run[kMimeFieldCapacity];
    char word_bytes[kMimeFieldCapacity];
    std::size_t run_length = 0;
    const char* run_charset = nullptr;
    std::size_t run_charset_length = 0;
    auto flush_run = [&] {
        if (run_charset)
            TextAppendCharset(text, run_charset, run_charset_length, run, run_length, convert);
        run_charset = nullptr;
        run_length = 0;
    };

    std::size_t raw_start = 0;  // text not yet appended starts here
    bool after_word = false;    // [raw_start, i) is white space after a word
    std::size_t i = 0;
    while (i < length) {
        EncodedWord word;
        if ((i == 0 || IsMimeWhiteSpace(value[i - 1])) && value[i] == '=' &&
            ParseEncodedWord(value + i, length - i, word) &&
            run_length + word.text_length <= sizeof run) {
            std::size_t word_length = 0;
            if (DecodeWordBytes(word, word_bytes, word_length)) {
                if (!after_word) {
                    flush_run();
                    TextAppendUtf8(text, value + raw_start, i - raw_start);
                }
                if (run_charset && !SameAsciiWord(run_charset, run_charset_length, word.charset,
                                                  word.charset_length))
                    flush_run();
                if (!run_charset) {
                    run_charset = word.charset;
                    run_charset_length = word.charset_length;
                }
                std::memcpy(run + run_length, word_bytes, word_length);
                run_length += word_length;
                i += word.length;
                raw_start = i;
                after_word = true;
                continue;
            }
        }
        if (after_word && !IsMimeWhiteSpace(value[i])) {
            flush_run();
            after_word = false;
        }
        ++i;
    }
    flush_run();
    TextAppendUtf8(text, value + raw_start, length - raw_start);
}
