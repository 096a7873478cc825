#include "display_text.h"

#include <cstring>

#include "file_names.h"

namespace {

constexpr char kEllipsis[] = "...";

// A byte that continues a UTF-8 sequence (10xxxxxx).
bool IsContinuationByte(char byte) {
    return IsUtf8Continuation(static_cast<unsigned char>(byte));
}

}  // namespace

void JoinForDisplay(char* dest, std::size_t capacity, const char* prefix, const char* text) {
    if (capacity == 0) return;
    const std::size_t prefix_length = std::strlen(prefix);
    const std::size_t text_length = std::strlen(text);
    const std::size_t room = capacity - 1;
    if (prefix_length + text_length <= room) {
        std::memcpy(dest, prefix, prefix_length);
        std::memcpy(dest + prefix_length, text, text_length + 1);
        return;
    }
    // Too long: keep as much of the start as leaves room for the ellipsis,
    // backing off to the start of a character.
    const std::size_t ellipsis_length = sizeof kEllipsis - 1;
    if (room < ellipsis_length) {
        dest[0] = '\0';
        return;
    }
    std::size_t keep = room - ellipsis_length;
    std::size_t from_prefix = prefix_length < keep ? prefix_length : keep;
    std::memcpy(dest, prefix, from_prefix);
    std::size_t from_text = keep - from_prefix;
    std::memcpy(dest + from_prefix, text, from_text);
    std::size_t length = from_prefix + from_text;
    // The byte after the cut continues a character: drop that character's
    // leading bytes too.
    const char* source_next = from_prefix < prefix_length ? prefix + from_prefix : text + from_text;
    if (IsContinuationByte(*source_next)) {
        while (length > 0 && IsContinuationByte(dest[length - 1])) --length;
        if (length > 0) --length;  // the lead byte of the cut character
    }
    std::memcpy(dest + length, kEllipsis, sizeof kEllipsis);
}

void SplitFilterText(char* filter) {
    const std::size_t length = std::strlen(filter);
    if (length == 0) return;
    const char separator = filter[length - 1];
    for (std::size_t i = 0; i < length; ++i) {
        if (filter[i] == separator) filter[i] = '\0';
    }
}
