#include "app_state.h"

#include <csignal>

// The one record of the program's file run; zero-initialised at start-up.
AppState app;

namespace {

volatile std::sig_atomic_t abort_requested = 0;

}  // namespace

void RequestAbort() {
    abort_requested = 1;
}

void ClearAbortRequest() {
    abort_requested = 0;
}

bool RunAborted() {
    if (abort_requested) app.abort_run = 1;
    return app.abort_run != 0;
}
