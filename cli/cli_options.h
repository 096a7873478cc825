#pragma once

#include "cli_state.h"

// The exit status, as grep's: a part saved (or listed) and nothing failed;
// nothing found and nothing failed; something failed, or the command line
// was wrong.
constexpr int kExitSuccess = 0;
constexpr int kExitNothingFound = 1;
constexpr int kExitFailure = 2;
constexpr int kExitUsage = 2;
constexpr int kKeepGoing = -1;

constexpr const char kProgramName[] = "korvex-cli";

// Reads the command line with getopt_long, in the manner of GNU tools:
// options and operands in any order, combined short options (-yfo DIR),
// --name=value, unique abbreviations of long names, and "--" ending the
// options. Every option is one entry of the table in cli_options.cpp, which
// also gives its line of --help. The operands are options.files. Help,
// version and usage errors are printed here; the result is kKeepGoing or
// the status to exit with.
int ParseOptions(int argc, char** argv, CliOptions& parsed);
