// The header-name rules on every line the scanner can hand them: a line
// piece of at most 79 bytes whose text ends at its first NUL. The name and
// extension taken from it fit their buffers and hold no byte that could
// lead a path out of its folder or confuse whoever reads it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_host.h"
#include "header_name.h"

namespace {

constexpr std::size_t kLineCapacity = 80;

bool IsPlainNameByte(unsigned char c) {
    return c != '/' && c != '\\' && c != '"' && c >= 0x20 && c != 0x7F;
}

void CheckPlain(const char* text, std::size_t capacity) {
    std::size_t length = strnlen(text, capacity);
    FUZZ_CHECK(length < capacity, "not terminated within its buffer");
    for (std::size_t i = 0; i < length; ++i)
        FUZZ_CHECK(IsPlainNameByte(static_cast<unsigned char>(text[i])), text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char line[kLineCapacity];
    std::size_t piece = size < kLineCapacity - 1 ? size : kLineCapacity - 1;
    std::memcpy(line, data, piece);
    line[piece] = '\0';
    char before[kLineCapacity];
    std::memcpy(before, line, sizeof line);
    std::size_t length = std::strlen(line);

    HeaderName header = TakeHeaderName(line, length);

    CheckPlain(header.name, sizeof header.name);
    CheckPlain(header.ext, sizeof header.ext);
    // Only a '.' closing the name may stand in it.
    const char* dot = std::strchr(header.name, '.');
    FUZZ_CHECK(!dot || dot[1] == '\0', header.name);
    if (!header.has_name) {
        FUZZ_CHECK(header.name[0] == '\0' && header.ext[0] == '\0', "a name without name=");
        FUZZ_CHECK(std::memcmp(before, line, sizeof line) == 0, "line changed without name=");
    }
    // The line changes only where a space became a hyphen, and never past
    // its text.
    for (std::size_t i = 0; i < sizeof line; ++i) {
        if (before[i] == line[i]) continue;
        FUZZ_CHECK(i < length && before[i] == ' ' && line[i] == '-', "line changed");
    }
    return 0;
}
