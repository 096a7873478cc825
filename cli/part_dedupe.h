#pragma once

#include <cstddef>
#include <cstdint>

// --dedupe: the parts saved so far in this run, by size and by a hash of
// their bytes, so that a part whose bytes equal one saved before is not
// saved again. Only what identifies each saved part is kept (its path,
// size, file and hash), never its bytes: a candidate is read back from its
// file, and a saved part from its own file, only when their sizes are
// equal, and they are compared byte for byte before they count as equal.

// The part just written to `fd` (complete, not yet named) holds `bytes`
// bytes. True when a part saved earlier in this run holds the same bytes:
// its path is then in `same_as` (of `capacity` bytes).
bool DedupeFindSame(int fd, std::uint64_t bytes, char* same_as, std::size_t capacity);

// The part written to `fd` was found new: note its file, to be recorded
// under its path by DedupeRemember once it is saved.
void DedupeNoteCandidate(int fd);

// The part noted last was saved at `path` with `bytes` bytes.
void DedupeRemember(const char* path, std::uint64_t bytes);
