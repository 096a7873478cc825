#include "safe_name.h"

#include <cstring>

#include "file_names.h"

namespace {

// An extension longer than this leaves the stem too little when a name is
// cut: then the name is simply cut at its end.
constexpr std::size_t kMinimumStem = 4;

// Copies `text` into `out` (when not null) with every unsafe character
// replaced by '_', whole characters only, as long as they fit in `room`
// bytes. Returns the bytes it takes.
std::size_t MapSafe(const char* text, std::size_t length, char* out, std::size_t room) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t take = 1;
        while (i + take < length && IsUtf8Continuation(static_cast<unsigned char>(text[i + take])))
            ++take;
        bool unsafe = IsUnsafeNameByte(c) ||
                      IsC1Control(reinterpret_cast<const unsigned char*>(text + i), take);
        std::size_t size = unsafe ? 1 : take;
        if (written + size > room) break;
        if (out) {
            if (unsafe)
                out[written] = kSafeNameByte;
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
    if (IsFolderName(name, length)) return 0;

    std::size_t whole = MapSafe(name, length, nullptr, static_cast<std::size_t>(-1));
    std::size_t written;
    if (whole <= limit) {
        written = MapSafe(name, length, out, limit);
    } else {
        std::size_t stem_length = ExtensionStart(name, length);
        const char* dot = name + stem_length;
        std::size_t ext = MapSafe(dot, length - stem_length, nullptr, static_cast<std::size_t>(-1));
        if (stem_length < length && stem_length > 0 && ext + kMinimumStem <= limit) {
            written = MapSafe(name, stem_length, out, limit - ext);
            written += MapSafe(dot, length - stem_length, out + written, ext);
        } else {
            written = MapSafe(name, length, out, limit);
        }
    }
    out[written] = '\0';
    return written;
}
