#include "json_text.h"

#include "file_names.h"
#include "shown_text.h"

void WriteJsonString(std::FILE* out, const char* text) {
    // A NUL ends the text, and Utf8SequenceLength stops at it, so no read
    // goes past the terminator.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::fputc('"', out);
    while (*s != '\0') {
        unsigned char c = *s;
        int length = Utf8SequenceLength(s);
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
        } else if (IsControlByte(c)) {
            std::fprintf(out, "\\u%04x", c);
            ++s;
        } else if (IsC1Control(s, static_cast<std::size_t>(length))) {
            // A C1 control, which some terminals act on, escaped like C0.
            std::fprintf(out, "\\u%04x", s[1]);
            s += 2;
        } else {
            std::fwrite(s, 1, static_cast<std::size_t>(length), out);
            s += length;
        }
    }
    std::fputc('"', out);
}
