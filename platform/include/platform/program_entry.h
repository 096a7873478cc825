#pragma once

// How a program on this layer starts: its own main() hands over here, with
// the instance of its resources.

#include "platform/windows.h"

// Opens the window system (which takes its own options out of argv), calls
// the program's WinMain with `instance` and a command line of the arguments
// left, joined by single spaces, destroys every window before the window
// system closes, and returns WinMain's result. A display that cannot be
// opened ends the process with one plain line on standard error and status
// 1; while WinMain runs, the ends of platform/program_end.h apply.
int RunWinMain(int argc, char** argv, HINSTANCE instance);
