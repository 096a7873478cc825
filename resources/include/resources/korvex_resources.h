#pragma once

// The desktop program's resources: menu "FENWIX", the string table, the
// About dialog template "ABOUTBOX" and the icon "FENWIX".
#include "platform/resource_types.h"
#include "resources/resource_ids.h"

const ResourceModule& KorvexResources();
