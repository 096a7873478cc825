/*
 * Cuts a path into three adjacent pieces, each copied with its own terminator, which joined in
 * order give the path back.
 */
#include "path_parts.h"

#include <cstring>

#include "file_names.h"

namespace {

void CopyRange(char* to, const char* from, std::size_t length) {
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

void SplitPath(const char* path, PathParts& parts) {
    // The cap leaves even the longest piece room for its terminator.
    std::size_t length = strnlen(path, kPathCapacity - 1);
    const char* end = path + length;
    const char* name = path + FolderLength(path, length);
    const char* dot = name + ExtensionStart(name, static_cast<std::size_t>(end - name));
    // For example, /in/a.b.txt gives /in/, a.b and .txt.
    CopyRange(parts.directory, path, static_cast<std::size_t>(name - path));
    CopyRange(parts.base_name, name, static_cast<std::size_t>(dot - name));
    CopyRange(parts.extension, dot, static_cast<std::size_t>(end - dot));
}
