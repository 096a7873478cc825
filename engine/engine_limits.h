#pragma once

#include <cstddef>

// Room for any path this platform delivers (PATH_MAX, terminator included).
// A path that does not fit is refused, never cut.
constexpr std::size_t kPathCapacity = 4096;

// A proposal is the input's folder plus at most its base name and a short
// extension, or a part's own name of at most 255 bytes, so it always fits
// here.
constexpr std::size_t kProposalCapacity = kPathCapacity + 256;

// Input is read and output written in blocks of this size, from and into
// page-aligned buffers of fixed size (reads into unaligned buffers ran
// several times slower here).
constexpr std::size_t kInputBlockSize = 1 << 19;
constexpr std::size_t kOutputBlockSize = 1 << 19;

// The media types and patterns a front end chooses parts by, all together.
constexpr std::size_t kTypePatternsCapacity = 1024;

// A size rounded up to whole 4 KiB pages, so that buffers side by side in an
// array all start on a page.
constexpr std::size_t PageRounded(std::size_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}
