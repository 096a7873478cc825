#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A set of paths that only grows, for a run's saved paths: one insertion
// per saved part, a lookup per rename. The paths lie one after another in
// one buffer and the table holds only their hashes and places, so a run of
// many small parts makes no allocation per part and takes one cache line
// of the table per insertion.
class PathSet {
  public:
    // Adds `path` (a C string) unless it is in the set already.
    void Insert(const char* path);
    bool Contains(const char* path) const;
    std::size_t size() const { return count_; }

  private:
    struct Slot {
        std::uint64_t hash;
        std::size_t offset;  // of the path's first byte in text_, plus one; 0: empty
    };
    // The slot holding `path`, or the empty one where it would go.
    std::size_t Find(const char* path, std::size_t length, std::uint64_t hash) const;
    void Grow();

    std::vector<Slot> slots_;  // a power of two of them, at most half in use
    std::vector<char> text_;   // the paths, each with its terminator
    std::size_t count_ = 0;
};
