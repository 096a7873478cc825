#pragma once

#include "platform/resource_types.h"

// The icon "FENWIX" of the window class and the About dialog.
extern const IconResource kKorvexIcon;
