#pragma once

#include "app_state.h"
#include "platform/program_end.h"
#include "platform/windows.h"

// The desktop program's procedures besides the engine's host operations:
// the main window's paint handler, its window procedure and the About
// dialog's procedure. WinMain is declared with the window-system calls.

// The program's name: the main window's caption when no file is decoded.
inline constexpr char kProgramName[] = "Korvex";

// Draws the progress bar from app.progress: a one-pixel black frame round
// the client area and a black bar exactly app.progress pixels wide starting
// two pixels inside the client area's edge.
void PaintProgress(HWND hwnd);

// The main window's procedure: menu commands, drops, painting, closing.
LRESULT WNDPROC(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The About dialog's procedure: it closes with OK, Enter and Escape.
BOOL ABOUT(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Before the window system opens: a signal that ends the program, or the
// loss of its display, removes the part being written and says so.
void SetDesktopEndings();
// After it closes: when a signal ended the program, says so and ends the
// process by that signal (its status then tells the caller). Returns
// otherwise.
void EndAsSignalled();

// The handles the engine's record keeps for the front end, in the
// window system's types.
inline HWND MainWindow() {
    return static_cast<HWND>(app.main_window);
}
inline HINSTANCE ProgramInstance() {
    return static_cast<HINSTANCE>(app.instance);
}

// Whether Exit or closing the window has asked the program to end: the
// quit stays pending until the main loop takes it.
inline bool ProgramEnding() {
    MSG message;
    return PeekMessage(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}
