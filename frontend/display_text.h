#pragma once

#include <cstddef>

// Joins `prefix` and `text` into `dest` (`capacity` bytes with the
// terminator) for showing on screen: a caption or a message box title.
// Text that does not fit is cut at a character boundary (never inside a
// UTF-8 sequence) and ends in "..." so the cut is visible. The result is
// for display only; it is never used as a path.
void JoinForDisplay(char* dest, std::size_t capacity, const char* prefix, const char* text);

// Turns every occurrence of the last character of `filter` (its separator)
// into a terminator, giving the list of description and pattern pairs
// ending in two terminators that the file dialogs take. `filter` must be
// non-empty and end with its separator.
void SplitFilterText(char* filter);
