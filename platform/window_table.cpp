// The table behind window handles: an index with a generation, so that a
// handle of a destroyed window never reaches another window.

#include <cstdint>

#include "platform/window_system.h"

namespace window_system {

namespace {

// Keeps every window record and makes the handles that stand for them. A handle holds the slot's
// position plus one in its low 16 bits and the slot's generation above them; RemoveWindow raises
// the generation, so old handles stop matching when AddWindow reuses the slot. FindWindow lends a
// pointer that lasts only while the table owns the record, so a handle must be looked up again
// after a window procedure has run.
struct Slot {
    std::uint32_t generation = 0;
    std::unique_ptr<Window> window;
};

std::vector<Slot> window_slots;

constexpr unsigned kIndexBits = 16;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;

// Position 2 in generation 3 gives (3 << 16) | 3, or 0x30003.
HWND MakeHandle(std::size_t index, std::uint32_t generation) {
    const std::uintptr_t value =
        (static_cast<std::uintptr_t>(generation) << kIndexBits) | (index + 1);
    return reinterpret_cast<HWND>(value);
}

bool DecodeHandle(HWND handle, std::size_t* index) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::uintptr_t low = value & kIndexMask;
    if (low == 0 || low > window_slots.size()) {
        return false;
    }
    const Slot& slot = window_slots[low - 1];
    if (!slot.window || (value >> kIndexBits) != slot.generation) {
        return false;
    }
    *index = low - 1;
    return true;
}

}  // namespace

Window* FindWindow(HWND handle) {
    std::size_t index = 0;
    return DecodeHandle(handle, &index) ? window_slots[index].window.get() : nullptr;
}

HWND AddWindow(std::unique_ptr<Window> window) {
    for (std::size_t index = 0; index < window_slots.size(); ++index) {
        if (!window_slots[index].window) {
            window_slots[index].window = std::move(window);
            return MakeHandle(index, window_slots[index].generation);
        }
    }
    // A position beyond this would spill into the generation bits.
    if (window_slots.size() >= kIndexMask) {
        return nullptr;
    }
    window_slots.push_back(Slot{1, std::move(window)});
    return MakeHandle(window_slots.size() - 1, 1);
}

std::unique_ptr<Window> RemoveWindow(HWND handle) {
    std::size_t index = 0;
    if (!DecodeHandle(handle, &index)) {
        return nullptr;
    }
    Slot& slot = window_slots[index];
    // The next window in this slot gets a new handle; generation 0 is never
    // used, so a zero-generation value is never valid either.
    if (++slot.generation == 0) {
        slot.generation = 1;
    }
    // The move leaves the slot empty, which marks it free for AddWindow.
    return std::move(slot.window);
}

std::vector<HWND> AllWindows() {
    std::vector<HWND> handles;
    for (std::size_t index = 0; index < window_slots.size(); ++index) {
        if (window_slots[index].window) {
            handles.push_back(MakeHandle(index, window_slots[index].generation));
        }
    }
    return handles;
}

}  // namespace window_system

void ResetWindowSystem() {
    // The list is a snapshot: a window already destroyed along with its owner is simply refused.
    // The queue and quit request are cleared afterwards because WM_DESTROY handlers may still post
    // to them.
    for (HWND handle : window_system::AllWindows()) {
        DestroyWindow(handle);
    }
    window_system::queue.clear();
    window_system::FreeAllDrops();
    window_system::quit_pending = false;
    window_system::quit_code = 0;
    window_system::ForgetWindowClasses();
}
