#pragma once

#include "engine_limits.h"

// An input path taken apart: the folder up to and including the last '/',
// the base name up to the last '.' after it, and that '.' with the rest.
struct PathParts {
    char directory[kPathCapacity];
    char base_name[kPathCapacity];
    char extension[kPathCapacity];
};

// `path` must be shorter than kPathCapacity (app.input_path always is).
void SplitPath(const char* path, PathParts& parts);
