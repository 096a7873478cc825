#pragma once

#include <cstddef>

// Asks on the terminal where a part goes. Shows the part's type and the
// engine's proposal and offers `target`; Enter keeps it, a typed path
// replaces it (a folder, or a path ending in '/', takes the offered name).
enum class PromptAnswer {
    kSave,     // save this part at `target`
    kSaveAll,  // save it there, and every part after it unasked
    kSkip,     // do not save this part; go on with the next
    kCancel,   // the user ended the input (Ctrl-D) or was interrupted
};

// `target` (of `capacity` bytes) holds the answer for kSave and kSaveAll.
PromptAnswer PromptForPath(int part_type, const char* proposal, char* target, std::size_t capacity);
