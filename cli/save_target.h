#pragma once

#include <cstddef>

#include "cli_state.h"
#include "output_file.h"

// Where a part is saved, decided without touching the file system except to
// look and, for the output folder, to create it. Which name a part really
// gets is decided by the engine when the part is complete.

// `folder` and `name` joined by one '/' (none when `folder` is empty or
// already ends in one). False, `path` untouched, when it does not fit.
bool JoinPath(const char* folder, const char* name, char* path, std::size_t capacity);

// The path a part is offered under: in `output_dir` (or, when null, the
// proposal's own folder) under the proposal's last component. False when it
// does not fit, or when that component is empty, "." or ".." (the engine
// never proposes a folder).
bool AcceptedPath(const char* proposal, const char* output_dir, char* path, std::size_t capacity);

enum class TargetChoice {
    kAsWanted,    // `path` is the wanted path
    kRenamed,     // something stands there: `path` is the first free name like it
    kTooLong,     // the wanted path does not fit into `capacity`
    kNoFreeName,  // something stands there and no free name like it fits
    kCannotLook,  // the folder cannot be looked into: `error` says why
};

// Where a part wanted at `wanted` would go, planned without creating
// anything (for a dry run): the engine's own choice at commit, with the
// names planned before in `memory` counting as taken, and the run's rules
// (RunOutputRules). With `force` a file or link that stood there before the
// run would be replaced, never the input being read. `path` may be `wanted`.
TargetChoice SettleTarget(const char* wanted, bool force, OutputMemory& memory, char* path,
                          std::size_t capacity, SystemError& error);

// Creates `folder` and any missing parents, like mkdir -p. No failure when
// it is there, otherwise why not: the failing call's own reason (ELOOP,
// ENOENT, EACCES, ENAMETOOLONG, ENOSPC), or ENOTDIR when something that is
// not a folder is in the way. With `sync`, the folder holding each folder
// made is flushed.
SystemError MakeFolders(const char* folder, bool sync);

// True when `path` names an existing folder (links followed).
bool IsFolder(const char* path);
