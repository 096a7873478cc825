#pragma once

#include <cstddef>

// Asks on the terminal where a part goes. Shows the part's type and the
// engine's proposal and offers `target`; Enter keeps it, a typed path
// replaces it (a folder, or a path ending in '/', takes the offered name).
// False when the user ends the input (Ctrl-D) or is interrupted; otherwise
// `target` (of `capacity` bytes) holds the answer.
bool PromptForPath(int part_type, const char* proposal, char* target, std::size_t capacity);
