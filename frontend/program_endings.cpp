// The desktop program ended from outside: by a signal, or by losing its
// display. Either way the part being written is removed, never left behind
// half-written, and standard error says what happened.

#include <errno.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "frontend.h"
#include "output_file.h"

namespace {

// Whether a part was being written when the first ending signal came.
volatile std::sig_atomic_t part_open_at_signal = 0;

constexpr char kNotSaved[] = "; the part being decoded was not saved";

// In the signal handler: the engine ends the run at its next look, in a
// body or while scanning, and removes the part it is writing.
void AbortRunOnSignal(int) {
    if (part_open_at_signal == 0 && app.output.is_open) part_open_at_signal = 1;
    RequestAbort();
}

// Qt is ending the process at once; the engine gets no chance to end its
// run, so the part is discarded here.
void DiscardPartOnDisplayLoss() {
    const bool part_open = app.output.is_open != 0;
    if (part_open) OutputDiscard(app.output);
    std::fprintf(stderr, "%s: the connection to the display was lost%s\n",
                 program_invocation_short_name, part_open ? kNotSaved : "");
}

}  // namespace

void SetDesktopEndings() {
    ProgramEndings endings{};
    endings.on_signal = AbortRunOnSignal;
    endings.on_display_lost = DiscardPartOnDisplayLoss;
    SetProgramEndings(endings);
}

void EndAsSignalled() {
    const int signal_number = EndingSignal();
    if (signal_number == 0) return;
    const char* abbreviation = sigabbrev_np(signal_number);
    std::fprintf(stderr, "%s: ended by SIG%s (%s)%s\n", program_invocation_short_name,
                 abbreviation != nullptr ? abbreviation : "?", strsignal(signal_number),
                 part_open_at_signal ? kNotSaved : "");
    std::fflush(stderr);
    // End as the signal would have, so that whoever started the program
    // sees how it ended.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}
