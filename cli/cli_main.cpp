// korvex-cli: runs the engine over each file named on the command line, in
// order, with the host operations of terminal_host.cpp.

#include "cli_main.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_inputs.h"
#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "iconv_charset.h"
#include "output_file.h"
#include "part_index.h"
#include "progress_line.h"
#include "save_prompt.h"
#include "terminal_host.h"

CliOptions options;
CliRun run;
volatile int interrupted_by = 0;

namespace {

// Ends the program at once, as `signal_number` would have, once the names
// of the part being written are gone.
void EndNow(int signal_number) {
    OutputRemoveForSignal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);  // delivered as soon as the handler returns
}

// The first interrupt lets the engine remove the part it is writing and
// end the run; a second one ends the program at once, removing the part's
// names itself.
void NoteInterrupt(int signal_number) {
    if (interrupted_by) {
        EndNow(signal_number);
        return;
    }
    interrupted_by = signal_number;
    RequestAbort();
}

void CatchOne(int signal_number, const struct sigaction& action) {
    // A signal ignored by whoever started us (nohup, a background job)
    // stays ignored.
    struct sigaction current;
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    sigaction(signal_number, &action, nullptr);
}

// Every signal is held back while a handler runs, so that a second one
// cannot cut its cleanup short. No SA_RESTART: a prompt waiting for input
// is woken up.
void CatchInterrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = NoteInterrupt;
    sigfillset(&action.sa_mask);
    for (int signal_number : kInterruptSignals) CatchOne(signal_number, action);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        CatchOne(signal_number, action);
    action.sa_handler = EndNow;
    for (int signal_number : kFaultSignals) CatchOne(signal_number, action);
    signal(SIGXFSZ, SIG_IGN);
}

// Whether the terminal on standard error can redraw a line in place.
bool TerminalCanRedraw() {
    const char* term = std::getenv("TERM");
    return term && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

int CliMain(int argc, char** argv) {
    int status = ParseOptions(argc, argv, options);
    if (status != kKeepGoing) return status;

    // Asked only where a user answers at a terminal, and there on the
    // terminal itself.
    run.prompt_user = !options.yes && !options.list && isatty(STDIN_FILENO) && PromptAvailable();
    run.out_is_terminal = isatty(STDOUT_FILENO);
    run.err_is_terminal = isatty(STDERR_FILENO);
    run.draw_progress =
        !options.quiet && !options.json && run.err_is_terminal && TerminalCanRedraw();
    app.no_replace = options.force ? 0 : 1;
    app.sync_output = options.sync ? 1 : 0;
    // --force replaces only what stood there before this moment. (Without
    // it nothing is replaced, so the run need not remember its own files.)
    if (options.force) {
        struct timespec started;
        clock_gettime(CLOCK_REALTIME, &started);
        app.replace_before_sec = started.tv_sec;
        app.replace_before_nsec = started.tv_nsec;
    }
    app.discard_output = options.list ? 1 : 0;
    app.keep_output_folder = 1;
    // The terminal's pump looks only for an interrupt, its bar only at the
    // progress.
    app.calls_see_progress_only = 1;
    app.rules = options.classic ? kClassicRules : kMailRules;
    app.kinds_not_chosen = options.kinds_not_chosen;
    std::memcpy(app.type_patterns, options.type_patterns, sizeof app.type_patterns);
    app.mime.convert = ConvertCharsetWithIconv;

    if (options.force) KeepEveryInput();
    CatchInterrupts();
    if (options.index_path && !IndexOpen(options.index_path)) return kExitFailure;
    WatchPartFiles();
    for (int i = 0; i < options.file_count && !interrupted_by && !run.stop_all; ++i)
        RunOperand(options.files[i]);
    ProgressStop();
    // The rows of the parts saved so far, also when interrupted.
    if (!IndexClose()) run.any_failed = true;

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        run.any_failed = true;
        // A reader that went away (korvex-cli -l ... | head) is no error to
        // tell anyone about: the program ends by SIGPIPE below, as cat and
        // grep do.
        if (interrupted_by != SIGPIPE)
            std::fprintf(stderr, "%s: standard output: %s\n", kProgramName, std::strerror(errno));
    }
    // As grep: 0 when something was found and nothing failed, 1 when nothing
    // was found, 2 when anything failed.
    status = run.any_failed ? kExitFailure : run.any_found ? kExitSuccess : kExitNothingFound;
    if (interrupted_by) {
        // End the way the signal would have, so callers see it.
        signal(interrupted_by, SIG_DFL);
        raise(interrupted_by);
    }
    return status;
}
