#include "safe_name.h"

#include <cstring>

namespace {

// An extension longer than this leaves the stem too little when a name is
// cut: then the name is simply cut at its end.
constexpr std::size_t kMinimumStem = 4;

bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Copies `text` into `out` (when not null) with every unsafe character
// replaced by '_', whole characters only, as long as they fit in `room`
// bytes. Returns the bytes it takes.
std::size_t MapSafe(const char* text, std::size_t length, char* out, std::size_t room) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t take = 1;
        while (i + take < length && IsContinuationByte(static_cast<unsigned char>(text[i + take])))
            ++take;
        bool c1 = c == 0xC2 && take == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        bool unsafe = c == '/' || c == '\\' || c < 0x20 || c == 0x7F || c1;
        std::size_t size = unsafe ? 1 : take;
        if (written + size > room) break;
        if (out) {
            if (unsafe)
                out[written] = '_';
            else
                std::memcpy(out + written, text + i, take);
        }
        written += size;
        i += take;
    }
    return written;
}

}  // namespace

std::size_t MakeSafeName(const char* name, std::size_t length, char* out, std::size_t capacity) {
    if (capacity == 0) return 0;
    out[0] = '\0';
    std::size_t limit = capacity - 1;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return 0;

    std::size_t whole = MapSafe(name, length, nullptr, static_cast<std::size_t>(-1));
    std::size_t written;
    if (whole <= limit) {
        written = MapSafe(name, length, out, limit);
    } else {
        const void* found = nullptr;
        for (std::size_t i = length; i > 0 && !found; --i)
            if (name[i - 1] == '.') found = name + i - 1;
        const char* dot = static_cast<const char*>(found);
        std::size_t stem_length = dot ? static_cast<std::size_t>(dot - name) : length;
        std::size_t ext =
            dot ? MapSafe(dot, length - stem_length, nullptr, static_cast<std::size_t>(-1)) : 0;
        if (dot && stem_length > 0 && ext + kMinimumStem <= limit) {
            written = MapSafe(name, stem_length, out, limit - ext);
            written += MapSafe(dot, length - stem_length, out + written, ext);
        } else {
            written = MapSafe(name, length, out, limit);
        }
    }
    out[written] = '\0';
    return written;
}
