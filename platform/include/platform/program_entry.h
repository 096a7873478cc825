#pragma once

// How a program on this layer starts: its own main() hands over here, with
// the instance of its resources.

#include "platform/windows.h"

// Opens the window system (which takes its own options out of argv), calls
// the program's WinMain with `instance` and a command line of the arguments
// left, joined by single spaces, destroys every window before the window
// system closes, and returns WinMain's result.
int RunWinMain(int argc, char** argv, HINSTANCE instance);
