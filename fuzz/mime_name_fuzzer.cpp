// The mail rules' name decoding on its own. The first byte chooses the
// form: a single Content-Type/Content-Disposition value decoded at once, or
// the rest fed as lines (cut into pieces where the input says) to the MIME
// part tracker. Every name it offers must be at most 255 bytes of valid
// UTF-8 with no '/', '\', control character (C0, DEL, C1) and not "." or "..".

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_host.h"
#include "iconv_charset.h"
#include "mime_params.h"
#include "mime_part.h"

namespace {

void CheckName(const char* name) {
    std::size_t length = strnlen(name, kMimeNameCapacity);
    FUZZ_CHECK(length < kMimeNameCapacity, "not terminated within its buffer");
    FUZZ_CHECK(std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0, name);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    for (std::size_t i = 0; i < length;) {
        std::size_t sequence = OracleUtf8Length(p + i, length - i);
        FUZZ_CHECK(sequence != 0, "not valid UTF-8");
        unsigned char c = p[i];
        FUZZ_CHECK(c != '/' && c != '\\' && c >= 0x20 && c != 0x7F, name);
        FUZZ_CHECK(!(c == 0xC2 && p[i + 1] <= 0x9F), "a C1 control character");
        i += sequence;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::size_t length = size - 1;
    // Half the inputs convert charsets with iconv, half with the built-in ones.
    CharsetConverter convert = (data[0] & 2) ? ConvertCharsetWithIconv : nullptr;
    if ((data[0] & 1) == 0) {
        if (length > kMimeFieldCapacity) return 0;
        static MimeFieldValues values;
        MimeParseField(text, length, (data[0] & 4) != 0, convert, values);
        CheckName(values.filename);
        CheckName(values.name);
        FUZZ_CHECK(values.boundary_length < sizeof values.boundary, "boundary too long");
        return 0;
    }
    // The header reader is large: one for the process, reset for each input.
    static MimePart part;
    part.convert = convert;
    MimePartReset(part);
    // Lines end at '\n'; a byte 0x01 cuts a line into pieces there. An
    // empty line ends a header block and starts the next.
    std::size_t start = 0;
    bool mid_line = false;
    for (std::size_t i = 0; i <= length; ++i) {
        bool line_end = i == length || text[i] == '\n';
        if (!line_end && text[i] != '\x01') continue;
        const char* line = text + start;
        std::size_t line_length = i - start;
        std::size_t colon = 0;
        if (mid_line || (line_length > 0 && (line[0] == ' ' || line[0] == '\t'))) {
            MimeHeaderMore(part, line, line_length);
        } else if (line_length == 0) {
            MimeHeaderEnd(part);
            CheckName(part.header.name);
            FUZZ_CHECK(part.header.boundary_length <= kMimeBoundaryCapacity, "boundary too long");
            MimePushBoundary(part, part.header.boundary, part.header.boundary_length, false);
            MimeHeaderStart(part);
        } else if (MimeIsFieldLine(line, line_length, colon)) {
            MimeHeaderField(part, line, line_length, colon);
        } else {
            bool closing = false;
            FUZZ_CHECK(MimeMatchBoundary(part, line, line_length, closing) <= part.boundary_count,
                       "boundary depth past the stack");
        }
        FUZZ_CHECK(part.field_length <= kMimeFieldCapacity, "field past its buffer");
        FUZZ_CHECK(part.boundary_count <= kMimeBoundaryDepth, "boundaries past their table");
        mid_line = !line_end;
        start = i + 1;
    }
    MimeHeaderEnd(part);
    CheckName(part.header.name);
    return 0;
}
