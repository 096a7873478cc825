#include "json_text.h"

namespace {

// Length of the valid UTF-8 sequence starting at `s`, or 0 when the byte
// there does not start one. Overlong forms, encoded surrogates and values
// past U+10FFFF are not valid.
int ValidSequenceLength(const unsigned char* s) {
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

}  // namespace

void WriteJsonString(std::FILE* out, const char* text) {
    // A NUL ends the text, and the checks above stop at it, so no read goes
    // past the terminator.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::fputc('"', out);
    while (*s != '\0') {
        unsigned char c = *s;
        int length = ValidSequenceLength(s);
        if (length == 0) {
            std::fprintf(out, "\\udc%02x", c);
            ++s;
        } else if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
            ++s;
        } else if (c == '\n') {
            std::fputs("\\n", out);
            ++s;
        } else if (c == '\t') {
            std::fputs("\\t", out);
            ++s;
        } else if (c < 0x20) {
            std::fprintf(out, "\\u%04x", c);
            ++s;
        } else {
            std::fwrite(s, 1, static_cast<std::size_t>(length), out);
            s += length;
        }
    }
    std::fputc('"', out);
}
