#include "app_state.h"

// The one record of the program's file run; zero-initialised at start-up.
AppState app;
