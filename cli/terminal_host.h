#pragma once

// Has the engine show korvex-cli each part's file as it is made, when
// --index or --dedupe needs to see it (terminal_host.cpp).
void WatchPartFiles();
