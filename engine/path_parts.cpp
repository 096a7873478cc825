#include "path_parts.h"

#include <cstring>

namespace {

void CopyRange(char* to, const char* from, std::size_t length) {
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

void SplitPath(const char* path, PathParts& parts) {
    std::size_t length = strnlen(path, kPathCapacity - 1);
    const char* end = path + length;
    const char* name = path;
    for (const char* p = path; p < end; ++p)
        if (*p == '/') name = p + 1;
    const char* dot = nullptr;
    for (const char* p = name; p < end; ++p)
        if (*p == '.') dot = p;
    if (!dot) dot = end;
    CopyRange(parts.directory, path, static_cast<std::size_t>(name - path));
    CopyRange(parts.base_name, name, static_cast<std::size_t>(dot - name));
    CopyRange(parts.extension, dot, static_cast<std::size_t>(end - dot));
}
