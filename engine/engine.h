#pragma once

// What a front end calls to run files. A file run from the menu or a drop is
//   ResetForNewFile(); RunFile(path);
// and the command-line run at start-up is RunFile(path) alone, from the
// all-zero state of program start.

#include "app_state.h"
#include "host_operations.h"
#include "string_ids.h"

// Clears the bar and the run flags before a new input is taken. Only while
// app.busy is 0.
void ResetForNewFile();

// Stores `path` in app.input_path and calls RunDecodeStep until the run is
// over. A path that does not fit is refused with IDS_INPUT_OPEN_FAILED.
void RunFile(const char* path);

// Like RunFile, for an input the front end has opened itself: the regular
// file open as `fd` at offset 0, which the engine takes over and closes.
// `name` stands for it in app.input_path: in the captions of messages and
// as the folder and base name of proposals.
void RunOpenFile(int fd, const char* name);

// Like RunFile(path), for the regular file the front end has just opened
// from `path` as the engine would (read-only, O_NONBLOCK, O_NOCTTY) and
// looked at (`status`, its fstat) to tell it from a folder: the engine
// takes `fd` over without looking again, and the path still names the
// input, so a file put in its place fails the part as with RunFile.
struct stat;
void RunOpenedFile(int fd, const char* path, const struct stat& status);

// One step of a run: opens the input the first time, then handles one part.
void RunDecodeStep();

// Scans from the input's position to the next signature line, asks where to
// save, decodes the body, or ends the run at the end of the input.
void ScanAndDecodePart();

// What committing a part of this run may do with a name that is taken,
// from app's fields: its replace rules, and the open input kept safe. A dry
// run plans names with the same rules.
OutputRules RunOutputRules();

// Decodes one body from app.input into app.output (body_decoder.cpp).
void DecodeBase64Body();
int ReadSignificantChar();
void PutBits(unsigned value, int count);

// ReadSignificantChar's result at the end of the input (or a read error).
constexpr int kEndOfInput = -1;
