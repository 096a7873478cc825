/*
 * Looks paths up by open addressing with linear probing, over strings kept end to end in one
 * buffer. Contains and size first enter what Insert appended, and repeats are dropped only then.
 * Slots hold offsets, not pointers, so they survive the buffer's reallocation.
 */
#include "path_set.h"

#include <xxhash.h>

#include <cstring>

namespace {

constexpr std::size_t kFirstSlots = 1024;

}  // namespace

// Stops only at a match or an empty slot, so the table must have a free one.
std::size_t PathSet::Find(const char* path, std::size_t length, std::uint64_t hash) const {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.offset == 0) return at;
        if (slot.hash == hash && std::memcmp(&text_[slot.offset - 1], path, length + 1) == 0)
            return at;
    }
}

void PathSet::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kFirstSlots : old.size() * 2, Slot{0, 0});
    std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.offset == 0) continue;
        // Old entries are distinct, so the stored hash places them without comparing text.
        std::size_t at = slot.hash & mask;
        while (slots_[at].offset != 0) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

void PathSet::IndexAppended() {
    while (indexed_ < text_.size()) {
        // Done before Find, which needs a free slot: at 512 paths in 1024 slots, 2 * 513 > 1024
        // doubles the table.
        if (2 * (count_ + 1) > slots_.size()) Grow();
        const char* path = &text_[indexed_];
        std::size_t length = std::strlen(path);
        std::uint64_t hash = XXH3_64bits(path, length);
        Slot& slot = slots_[Find(path, length, hash)];
        // (A path appended twice stays in the buffer, entered once.)
        if (slot.offset == 0) {
            slot.hash = hash;
            slot.offset = indexed_ + 1;
            ++count_;
        }
        indexed_ += length + 1;
    }
}

void PathSet::Insert(const char* path) {
    text_.insert(text_.end(), path, path + std::strlen(path) + 1);
}

bool PathSet::Contains(const char* path) {
    IndexAppended();
    // Nothing was ever inserted; with no slots, Find's mask would wrap around.
    if (slots_.empty()) return false;
    std::size_t length = std::strlen(path);
    return slots_[Find(path, length, XXH3_64bits(path, length))].offset != 0;
}

std::size_t PathSet::size() {
    IndexAppended();
    return count_;
}
