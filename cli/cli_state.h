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
    bool sync;                 // each part on stable storage before it is reported
    bool recursive;            // read the files in folders and below
    const char* output_dir;    // where parts go; null: beside each proposal
    bool classic;              // the classic rules instead of the mail rules
    bool types_given;          // --types was given
    bool dedupe;               // a part with the bytes of one saved before is not saved again
    const char* index_path;    // --index: the CSV file of the saved parts; null: none
    KindSet kinds_not_chosen;  // mail rules: the kinds --types left out
    // ... and the media types and patterns it named ("*" for 'all').
    char type_patterns[kTypePatternsCapacity];
    int file_count;
    char** files;  // the inputs, in order
};

// Room for any path a part may be saved under.
constexpr std::size_t kSavedPathCapacity = kProposalCapacity;

// What the command line keeps about the run in progress, filled by the host
// operations and read when a part or an input ends.
struct CliRun {
    bool prompt_user;      // ask at each part (standard input is a terminal)
    bool draw_progress;    // standard error is a terminal that can redraw a line
    bool out_is_terminal;  // names and paths shown there are escaped
    bool err_is_terminal;

    const char* input;        // the current input as named on the command line
    const char* engine_name;  // the name the engine reads it under
    bool input_walked;        // it was found in a folder read with --recursive
    int part_index;           // parts of this input handed to AskSavePath so far
    bool any_found;           // a part was saved (or, with --list, counted)
    bool any_failed;          // something failed: the exit status is 2
    bool stop_all;            // start no further part or input
    bool accept_all;          // the user answered at the prompt to save the rest unasked

    // The part from AskSavePath to RestoreTitle, or to the message that ends it.
    bool part_open;
    bool part_asked;    // AskSavePath returned true for it
    bool part_failed;   // a message arrived for it: it was not saved
    bool part_skipped;  // the user answered to skip it: decoded into nothing
    bool part_refused;  // AskSavePath refused it and said why: the engine's
                        // "cancelled" that follows would say it again, untruly
    int part_type;      // its Save As entry, as AskSavePath gave it
    int part_kind;      // mail rules: its kind (a KindTable number); 0 under the classic ones
    // --dedupe found a part saved earlier with the same bytes: its path
    // ("" when none), and the part was dropped instead of named.
    char duplicate_of[kSavedPathCapacity];
    char proposal[kProposalCapacity];
    char saved_path[kSavedPathCapacity];
};

extern CliOptions options;
extern CliRun run;

// Set from a signal handler when the program is told to end: the number of
// the first of the caught signals that arrived.
extern volatile int interrupted_by;

// Every signal that ends the program by default and can be caught ends it
// the same way: the part being written is dropped, the program stops, and
// the signal is raised again so that the caller sees it. Besides these, the
// real-time signals. A second one ends the program at once, the part's
// names removed first. SIGXFSZ is ignored instead, so that a write past a
// file-size limit fails and is reported.
constexpr int kInterruptSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM,
                                     SIGTERM,   SIGUSR1, SIGUSR2,   SIGPOLL, SIGPROF,
                                     SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};

// The signals of the program's own faults (and of abort(), which watchdogs
// send too): nothing can go on, but the names of the part being written are
// removed before the program ends by the signal.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
