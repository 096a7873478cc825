#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A set of paths that only grows, for a run's saved paths: one insertion
// per saved part, a lookup only when a part is renamed. An insertion only
// appends the path to one buffer; the hash table over the buffer is brought
// up to date by the next lookup, so a run whose parts keep their names
// never touches it (a table of 10,000 paths is larger than a core's cache:
// each insertion would have cost a miss).
class PathSet {
  public:
    // Adds `path` (a C string) unless it is in the set already.
    void Insert(const char* path);
    bool Contains(const char* path);
    std::size_t size();

  private:
    struct Slot {
        std::uint64_t hash;
        std::size_t offset;  // of the path's first byte in text_, plus one; 0: empty
    };
    // The slot holding `path`, or the empty one where it would go.
    std::size_t Find(const char* path, std::size_t length, std::uint64_t hash) const;
    void Grow();
    // Enters the paths appended since the last lookup into the table.
    void IndexAppended();

    std::vector<Slot> slots_;  // a power of two of them, at most half in use
    std::vector<char> text_;   // the paths, each with its terminator
    std::size_t indexed_ = 0;  // bytes of text_ entered into the table
    std::size_t count_ = 0;    // paths in the table
};
