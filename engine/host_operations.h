#pragma once

#include <cstddef>

// The six operations through which the engine reaches the user. The engine
// declares them; every program links exactly one set of definitions (the
// desktop, the command line, or a test's recording host).
//
// The order of calls for one part, which a host may rely on to know whether
// the part was saved:
//   AskSavePath; then, when it returned true and the run was not aborted,
//   either ReportMessage (the output could not be opened; under the classic
//   rules no RestoreTitle follows, under the mail rules the body is then
//   decoded into nothing as below, so the scan goes on after it), or
//   ShowDecodingTitle, the body's RepaintProgress and PumpOneMessage
//   calls, and at the end RestoreTitle.
// A part that fails after ShowDecodingTitle has its ReportMessage before
// its RestoreTitle, and a part ended by app.abort_run gets RestoreTitle
// with no message. So the part was saved exactly when RestoreTitle comes
// with app.abort_run 0 and no failure reported since that AskSavePath; the
// file is complete by then, under app.output.final_path (the path
// AskSavePath returned, or with app.no_replace the next free name like it).
// Messages report a failure or the end of the run's work, with
// app.os_error the system's reason (code 0: none); the skipped-part notices
// (IDS_PART_SKIPPED_*) come only between parts and fail nothing.
//
// The proposal AskSavePath receives always ends in a file name: its last
// component is never empty, "." or "..".

// The user has been shown the text of string `id`, titled `caption`. The
// engine carries on the same way whatever the user answers.
void ReportMessage(int id, const char* caption);

// A modal Save As prompt for a part of type `part_type` (1-8). On entry
// `path` holds the proposed output path; on a true result it holds the
// chosen path (at most `capacity` bytes with the terminator), and any
// overwrite confirmation has already happened. On a false result (cancel)
// `path` still holds the proposal. `initial_dir` is the input's folder.
bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* initial_dir);

// The main caption reads "decoding " followed by `name` (the input's base
// name and extension), and the window is brought up to date at once.
void ShowDecodingTitle(const char* name);

// The caption is the program name again.
void RestoreTitle();

// The bar will be drawn from app.progress at the next paint; with `erase`
// the background is cleared first (used when the bar shrinks or jumps).
void RepaintProgress(bool erase);

// At most one pending window message is taken and dispatched, without
// waiting. Called every 100 body characters.
void PumpOneMessage();
