#pragma once

#include <cstdint>

// What goes to standard output: one line per part, and with --json one
// object per message as well.

// The part in `run` ended and holds `bytes` bytes: its saved path, type and
// size (with --list its type, proposal and size).
void ReportPart(std::uint64_t bytes);

// With --json, the message event for string `id` captioned `caption`.
void ReportMessageEvent(int id, const char* caption);
