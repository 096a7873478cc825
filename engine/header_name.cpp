#include "header_name.h"

#include <cstring>

#include "file_names.h"

namespace {

// A quote or a line end closes a name or an extension: they never reach a
// proposal.
bool EndsName(char c) {
    return c == '"' || c == '\r' || c == '\n';
}

}  // namespace

HeaderName TakeHeaderName(char* line, std::size_t length) {
    HeaderName result{};
    char* found = std::strstr(line, "name=");
    if (!found) return result;
    result.has_name = true;

    // The name begins right after the '=' (name=photo.jpg), after the
    // quote of name="...", or after a space and its quote (name= "...").
    // Never past the line's text.
    std::size_t start = static_cast<std::size_t>(found - line) + 5;
    if (start < length && line[start] == ' ') ++start;
    if (start < length && line[start] == '"') ++start;

    for (std::size_t i = start; i < start + 9 && i < length; ++i)
        if (line[i] == ' ') line[i] = '-';

    std::size_t copied = 0;
    bool add_dot = false;
    for (std::size_t i = start;; ++i) {
        if (copied == 8 || (i < length && line[i] == '.')) {
            add_dot = true;
            break;
        }
        if (i >= length || EndsName(line[i])) break;
        result.name[copied++] = SafeNameByte(line[i]);
    }
    if (add_dot) result.name[copied++] = '.';
    result.name[copied] = '\0';

    // The extension follows the line's first '.', wherever it stands.
    const char* dot = static_cast<const char*>(std::memchr(line, '.', length));
    if (dot) {
        std::size_t ext_length = 0;
        for (const char* p = dot + 1; ext_length < 3 && p < line + length && !EndsName(*p); ++p)
            result.ext[ext_length++] = SafeNameByte(*p);
        result.ext[ext_length] = '\0';
    }
    return result;
}
