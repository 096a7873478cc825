#pragma once

#include <cstddef>

// Where a part is saved, decided without touching the file system except to
// look (lstat) and, for the output folder, to create it.

// `folder` and `name` joined by one '/' (none when `folder` is empty or
// already ends in one). False, `path` untouched, when it does not fit.
bool JoinPath(const char* folder, const char* name, char* path, std::size_t capacity);

// The path a part goes to when its proposal is accepted: in `output_dir`
// (or, when null, the proposal's own folder) under the proposal's last
// component; when that component is empty, "." or "..", under the input's
// base name and the type's extension instead. False when it does not fit.
bool AcceptedPath(const char* proposal, int part_type, const char* input_path,
                  const char* output_dir, char* path, std::size_t capacity);

// The last component of `path` (after its last '/').
const char* LastComponent(const char* path);

// `wanted` itself when nothing stands there, else the first of NAME-1.EXT,
// NAME-2.EXT, ... that is free. A link counts as standing there even when it
// points nowhere. False when no free name fits into `capacity`.
bool FindFreeName(const char* wanted, char* path, std::size_t capacity);

// Creates `folder` and any missing parents, like mkdir -p. False with errno
// set when it cannot, or when something that is not a folder is in the way.
bool MakeFolders(const char* folder);

// True when `path` names an existing folder (links followed).
bool IsFolder(const char* path);
