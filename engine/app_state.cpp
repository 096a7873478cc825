#include "app_state.h"

// The one record of the program's file run; zero-initialised at start-up.
AppState app;

void RequestAbort() {
    abort_requested = 1;
}

void ClearAbortRequest() {
    abort_requested = 0;
}
