#pragma once

// The inputs named on the command line, each run through the engine in turn.
//
// A regular file is decoded where it is. "-" is standard input, and a FIFO
// (or a pipe, or <(...)) is read as given; when such an input is not a
// regular file it is first copied into an unnamed temporary file in
// $TMPDIR (or /tmp), through a fixed buffer, and decoded from there. The
// copy has no name, so it goes however the program ends. Such an input's
// parts are proposed in the current folder, unnamed ones under its base
// name ("stdin" for "-"); messages name it as the command line did.
//
// A folder is read only with --recursive: every regular file in it and in
// the folders below, in byte order of their names, each folder's entries in
// turn; links and special files in it are skipped. Without --recursive a
// folder is reported like any input that cannot be opened.
void RunOperand(const char* operand);

// With --force: notes every input the run will read (each file named, and
// with --recursive each file below each folder named), so that no part
// replaces one, whether it has been read yet or not.
void KeepEveryInput();
