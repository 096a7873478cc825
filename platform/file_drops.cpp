// Drop handles: the paths of one drop, kept until the program finishes with
// them. An index with a generation, like window handles.

#include <cstring>

#include "platform/window_system.h"

using namespace window_system;

namespace {

// Keeps dropped paths in a table that grows but never shrinks, and hands out handles that encode a
// slot and its generation. CreateDrop fills a slot, DragQueryFile reads it through FindDrop, and
// DragFinish or FreeAllDrops releases it for reuse. A released slot keeps its generation, which
// the next CreateDrop raises.
struct DropSlot {
    std::uint32_t generation = 0;
    bool in_use = false;
    std::vector<std::string> paths;
};

std::vector<DropSlot> drops;

constexpr unsigned kIndexBits = 16;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;
constexpr UINT kQueryCount = 0xFFFFFFFF;

// The returned pointer goes into the vector, so it must not be kept across a CreateDrop, which may
// reallocate it.
DropSlot* FindDrop(HDROP drop) {
    const auto value = reinterpret_cast<std::uintptr_t>(drop);
    const std::uintptr_t low = value & kIndexMask;
    // The low bits hold the index plus one, so a null handle matches no slot.
    if (low == 0 || low > drops.size()) {
        return nullptr;
    }
    DropSlot& slot = drops[low - 1];
    return slot.in_use && (value >> kIndexBits) == slot.generation ? &slot : nullptr;
}

}  // namespace

namespace window_system {

HDROP CreateDrop(std::vector<std::string> paths) {
    std::size_t index = 0;
    while (index < drops.size() && drops[index].in_use) {
        ++index;
    }
    if (index == drops.size()) {
        // Index plus one must fit in 16 bits, which caps the table at 65535 slots.
        if (drops.size() >= kIndexMask) {
            return nullptr;
        }
        drops.emplace_back();
    }
    DropSlot& slot = drops[index];
    // Raising the generation on reuse makes handles from the slot's earlier drop fail; a wrap
    // skips 0.
    if (++slot.generation == 0) {
        slot.generation = 1;
    }
    slot.in_use = true;
    slot.paths = std::move(paths);
    // The first slot's first drop gives 0x10001, its second 0x20001.
    const std::uintptr_t value =
        (static_cast<std::uintptr_t>(slot.generation) << kIndexBits) | (index + 1);
    return reinterpret_cast<HDROP>(value);
}

void FreeAllDrops() {
    // Generations stay, so that old handles remain invalid.
    for (DropSlot& slot : drops) {
        slot.in_use = false;
        slot.paths.clear();
    }
}

}  // namespace window_system

void DragAcceptFiles(HWND handle, BOOL accept) {
    Window* window = FindWindow(handle);
    // `top` is a QPointer, so it reads null once Qt has deleted the widget.
    if (window == nullptr || !window->top) {
        return;
    }
    window->accepts_files = accept != FALSE;
    window->top->setAcceptDrops(window->accepts_files);
}

UINT DragQueryFile(HDROP drop, UINT index, LPSTR buffer, UINT capacity) {
    const DropSlot* slot = FindDrop(drop);
    if (slot == nullptr) {
        return 0;
    }
    if (index == kQueryCount) {
        return static_cast<UINT>(slot->paths.size());
    }
    if (index >= slot->paths.size()) {
        return 0;
    }
    const std::string& path = slot->paths[index];
    if (buffer == nullptr) {
        return static_cast<UINT>(path.size());
    }
    // Strictly less leaves room for the terminator: a 5-byte path needs a capacity of 6.
    if (path.size() < capacity) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
    } else if (capacity > 0) {
        buffer[0] = '\0';  // never a cut path: the caller sees the length
    }
    return static_cast<UINT>(path.size());
}

void DragFinish(HDROP drop) {
    // A second call with the same handle finds no live slot and does nothing.
    if (DropSlot* slot = FindDrop(drop)) {
        slot->in_use = false;
        slot->paths.clear();
    }
}
