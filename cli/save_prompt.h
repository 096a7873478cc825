#pragma once

#include <cstddef>

// Asks where a part goes, on the controlling terminal (/dev/tty) whatever
// standard error is. Shows the part's type and the engine's proposal and
// offers `target` in a line editor (libedit): the path is there to edit,
// Tab completes file names, a leading ~ or ~USER is the home folder, and
// the answers of earlier parts are the history. A path replaces the offer
// (a folder, or a path ending in '/', takes the offered name; one in a
// folder that does not exist is asked again); an empty line skips the
// part; "!" saves it at the offered path and every later part unasked.
enum class PromptAnswer {
    kSave,     // save this part at `target`
    kSaveAll,  // save it there, and every part after it unasked
    kSkip,     // do not save this part; go on with the next
    kCancel,   // the user ended the input (Ctrl-D) or was interrupted
};

// `target` (of `capacity` bytes) holds the answer for kSave and kSaveAll.
PromptAnswer PromptForPath(int part_type, const char* proposal, char* target, std::size_t capacity);

// True when there is a controlling terminal to ask on (opened once).
bool PromptAvailable();
