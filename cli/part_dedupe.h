#pragma once

#include <cstddef>
#include <cstdint>

// --dedupe: the parts saved so far in this run, by size and by a hash of
// their bytes, so that a part whose bytes equal one saved before is not
// saved again. Only what identifies each saved part is kept (its path,
// size and a hash of its first mebibyte), never its bytes. Each part is
// hashed as it is decoded, and what of its first mebibyte did not come by
// (where the block workers write the bytes themselves) is read back from
// its file at its end; when its size and hash are those of a saved part,
// the two files are compared byte for byte before they count as equal.

// A new part is asked for: its hash starts afresh.
void DedupeStartPart();

// The next `length` bytes of the part, in order, from its first (the last
// ones may not come).
void DedupeAddBytes(const unsigned char* data, std::size_t length);

// The part whose bytes came is complete on `fd` (not yet named) and holds
// `bytes` bytes. True when a part saved earlier in this run holds the same
// bytes: its path is then in `same_as` (of `capacity` bytes).
bool DedupeFindSame(int fd, std::uint64_t bytes, char* same_as, std::size_t capacity);

// The part last looked at was saved at `path` with `bytes` bytes.
void DedupeRemember(const char* path, std::uint64_t bytes);
