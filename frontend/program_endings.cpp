// The desktop program ended from outside: by a signal, or by losing its
// display. Either way the part being written is removed, never left behind
// half-written, and standard error says what happened.

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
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

// Appends `text` to `line` (of `capacity`) at `*length`, as far as it fits.
void Append(char* line, std::size_t capacity, std::size_t* length, const char* text) {
    while (*text != '\0' && *length + 1 < capacity) line[(*length)++] = *text++;
}

// The signal's name as the shell gives it ("SIGTERM", "SIGRTMIN+3") into
// `name`, safely inside a signal handler: sigabbrev_np only looks the name
// up in a table, which has none for the real-time signals.
constexpr std::size_t kSignalNameCapacity = 24;
void NameSignal(int signal_number, char (&name)[kSignalNameCapacity]) {
    std::size_t length = 0;
    Append(name, sizeof name, &length, "SIG");
    const char* abbreviation = sigabbrev_np(signal_number);
    if (abbreviation != nullptr) {
        Append(name, sizeof name, &length, abbreviation);
    } else if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        Append(name, sizeof name, &length, "RTMIN");
        const int offset = signal_number - SIGRTMIN;
        if (offset > 0) {
            // Fewer than a hundred real-time signals: two digits at most.
            char digits[4] = {'+', '\0', '\0', '\0'};
            std::size_t count = 1;
            if (offset >= 10) digits[count++] = static_cast<char>('0' + offset / 10 % 10);
            digits[count] = static_cast<char>('0' + offset % 10);
            Append(name, sizeof name, &length, digits);
        }
    } else {
        Append(name, sizeof name, &length, "?");
    }
    name[length] = '\0';
}

// In the signal handler, when the program ends at once (a fault, or a
// second signal while the first was being handled): the names of the part
// being written go, and standard error says so, with nothing that is unsafe
// in a signal handler.
void EndAtOnceOnSignal(int signal_number) {
    const bool part_open = part_open_at_signal != 0 || app.output.is_open != 0;
    OutputRemoveForSignal();
    char name[kSignalNameCapacity];
    NameSignal(signal_number, name);
    char line[192];
    std::size_t length = 0;
    Append(line, sizeof line, &length, program_invocation_short_name);
    Append(line, sizeof line, &length, ": ended at once by ");
    Append(line, sizeof line, &length, name);
    if (part_open) Append(line, sizeof line, &length, kNotSaved);
    line[length++] = '\n';
    const ssize_t ignored = write(STDERR_FILENO, line, length);
    (void)ignored;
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
    endings.on_end_now = EndAtOnceOnSignal;
    endings.on_display_lost = DiscardPartOnDisplayLoss;
    SetProgramEndings(endings);
}

void EndAsSignalled() {
    const int signal_number = EndingSignal();
    if (signal_number == 0) return;
    char name[kSignalNameCapacity];
    NameSignal(signal_number, name);
    std::fprintf(stderr, "%s: ended by %s (%s)%s\n", program_invocation_short_name, name,
                 strsignal(signal_number), part_open_at_signal ? kNotSaved : "");
    std::fflush(stderr);
    // End as the signal would have, so that whoever started the program
    // sees how it ended.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}
