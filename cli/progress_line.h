#pragma once

// A one-line progress bar on standard error, for a terminal:
//   mail.eml [##########..........]  50%
// drawn from app.progress (0 to full) and erased when the part ends.

// A part of the input `name` starts decoding.
void ProgressStart(const char* name);

// Draws the bar again if what it shows changed; nothing outside a part.
void ProgressDraw();

// Clears the bar's line so other text can be written (the part goes on; the
// next draw brings the bar back).
void ProgressErase();

// The part ended: the bar is erased for good.
void ProgressStop();
