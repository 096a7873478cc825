#pragma once

#include "system_error.h"

// Ends the current file run: closes the input if it is open and clears the
// run flags. Every path that ends a run goes through here.
void EndFileRun();

// Reports the failure `id` about `caption` with `error` (kNoError for
// none) in app.os_error for the length of the report.
void ReportFailure(int id, const char* caption, SystemError error);
