#pragma once

// Numbers shared by the resources and the desktop front end. The string ids
// are the engine's (it reports failures by them).
#include "string_ids.h"

// Menu commands of the main window's menu "FENWIX".
constexpr unsigned int IDM_DECODE_FILE = 1050;
constexpr unsigned int IDM_EXIT = 1100;
constexpr unsigned int IDM_ABOUT = 2050;
