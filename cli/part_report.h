#pragma once

#include <cstdint>

#include "system_error.h"

// Everything korvex-cli tells about a run, in one place. As text, a line
// per part on standard output and every notice on standard error as
// "korvex-cli: CAPTION: TEXT (REASON)"; with --json, one JSON object per
// line on standard output and nothing on standard error. Names and paths
// written to a terminal are escaped (shown_text.h). Each event about a part
// also goes to the --index file when one is asked for.

// The part in `run` ended and holds `bytes` bytes: its path (where it was
// saved, or with --list where it would be), type and size.
void ReportPart(std::uint64_t bytes);

// The part in `run` holds the same `bytes` bytes as the part saved earlier
// at `same_as`, so it was not saved again (--dedupe).
void ReportDuplicate(std::uint64_t bytes, const char* same_as);

// The name of a part's type as the output shows it: under the mail rules
// the name of `kind` (a KindTable number), under the classic ones that of
// the Save As entry `part_type`.
const char* PartTypeName(int part_type, int kind);

// The engine reported string `id` about `caption`, with the system's reason
// `reason` (kNoError: none). Counts as a failure unless the id's rule says it
// only tells that nothing was found, that the user declined, or that a
// named part was skipped (said as "korvex-cli: INPUT: skipped NAME (TEXT)").
// True for such a notice, which is not about the part in hand.
bool ReportEngineMessage(int id, const char* caption, SystemError reason);

// A failure of korvex-cli's own about `caption` (a path, or a name on the
// command line): `text`, and the system's reason `reason` (kNoError: none).
void ReportError(const char* caption, const char* text, SystemError reason);

// Something stood at `wanted`: the part goes to `path` instead. With
// `earlier_part`, what stands there is a part of this same run (with
// --list: one the dry run would have saved there).
void ReportRename(const char* wanted, const char* path, bool earlier_part);
