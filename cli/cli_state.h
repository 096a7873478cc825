#pragma once

#include <signal.h>

#include <cstddef>

#include "engine_limits.h"
#include "kind_table.h"

// What the command line asked for.
struct CliOptions {
    bool yes;                  // accept every proposal without asking
    bool force;                // replace existing files instead of choosing a free name
    bool list;                 // decode and count, write nothing
    bool json;                 // one JSON object per event on standard output
    bool quiet;                // no progress bar
    const char* output_dir;    // where parts go; null: beside each proposal
    bool classic;              // the classic rules instead of the mail rules
    bool types_given;          // --types was given
    KindSet kinds_not_chosen;  // mail rules: the kinds --types left out
    int file_count;
    char** files;  // the inputs, in order
};

// Room for any path a part may be saved under.
constexpr std::size_t kSavedPathCapacity = kProposalCapacity;

// What the command line keeps about the run in progress, filled by the host
// operations and read when a part or an input ends.
struct CliRun {
    bool prompt_user;    // ask at each part (standard input is a terminal)
    bool draw_progress;  // standard error is a terminal and nobody asked for quiet

    const char* input;    // the current input as named on the command line
    int part_index;       // parts of this input handed to AskSavePath so far
    int parts_saved;      // parts of this input saved (or, with --list, counted)
    bool input_reported;  // a message was reported for this input
    bool any_reported;    // ... for any input so far

    // The part between AskSavePath and RestoreTitle.
    bool part_asked;
    bool part_failed;  // a message arrived for it: it was not saved
    int part_type;
    char proposal[kProposalCapacity];
    char saved_path[kSavedPathCapacity];
};

extern CliOptions options;
extern CliRun run;

// Set from a signal handler when the user interrupts the program: the
// number of the first of kInterruptSignals that arrived.
extern volatile int interrupted_by;
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
