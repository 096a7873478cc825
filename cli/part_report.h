#pragma once

#include <cstdint>

// What goes to standard output: one line per part, and with --json one
// object per message as well.

// The part in `run` ended and holds `bytes` bytes: its saved path, type and
// size (with --list its type, proposal and size).
void ReportPart(std::uint64_t bytes);

// The name of a part's type as the output shows it: the kind's name under
// the mail rules, the Save As entry's under the classic ones.
const char* PartTypeName(int part_type);

// The engine skipped a named part (string `id`, one of the skipped-part
// notices, with the part's name): said on standard error, and on standard
// output too with --list (a line) or --json (an event).
void ReportSkippedPart(int id, const char* name);

// With --json, the message event for string `id` captioned `caption`.
void ReportMessageEvent(int id, const char* caption);
