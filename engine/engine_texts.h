#pragma once

#include "string_ids.h"

// The texts of the messages the engine reports, for front ends without a
// string table of their own. Empty for ids the engine never reports.
const char* EngineMessageText(int id);
