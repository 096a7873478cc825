#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "engine_limits.h"
#include "input_stream.h"
#include "kind_table.h"
#include "mail_scanner.h"
#include "message_context.h"
#include "mime_part.h"
#include "output_file.h"

constexpr std::size_t kMessageTextCapacity = 128;
constexpr std::size_t kTitleTextCapacity = 128;

// Full width of the progress bar in pixels.
constexpr int kFullProgress = 296;
// A file run divides its input's length into this many steps of the bar,
// a few more than the bar is wide, so that it never quite fills before the
// part's end sets it full.
constexpr std::uint64_t kProgressDivisor = 302;

// Handles the desktop front end keeps here; the engine never looks at them.
using InstanceHandle = void*;
using WindowHandle = void*;

// The rule sets that find bodies and name them. The desktop program always
// uses the classic ones; korvex-cli uses the mail rules unless told otherwise.
constexpr std::int16_t kClassicRules = 0;
constexpr std::int16_t kMailRules = 1;

// The one program-wide record of a file run. Every field starts at zero.
// Flags are 16-bit integers holding 0 or 1.
struct AppState {
    std::uint32_t bit_buffer;  // base64 bits not yet written out
    std::int16_t bit_count;    // low bits of bit_buffer still pending (0-7)
    std::int16_t busy;         // a run holds the input open: new runs are ignored
    char input_path[kPathCapacity];
    std::uint64_t progress_step;  // body characters per progress unit: size / 302
    std::int16_t progress;        // bar width in pixels, 0 to kFullProgress
    std::uint32_t char_count;     // body characters since the last progress unit
    std::int16_t stop;            // the current file run is over
    std::int16_t input_open;      // input is open and positioned after the last part
    std::int16_t part_decoded;    // a part of this file ended on a terminator
    std::int16_t bits_ready;      // bit_buffer/bit_count cleared for this part
    char message_text[kMessageTextCapacity];
    InputStream input;
    OutputFile output;
    char title_text[kTitleTextCapacity];
    InstanceHandle instance;
    WindowHandle main_window;

    // Set by a front end that must not replace an existing file at the path
    // AskSavePath returned: the part then takes the next free NAME-N.EXT when
    // it is complete (the desktop asks the user instead and leaves it 0).
    std::int16_t no_replace;
    // Set by a front end that only wants to know what a file holds: parts are
    // decoded and counted but nothing is written.
    std::int16_t discard_output;
    // Set by a front end (usually from inside PumpOneMessage) to end the run
    // at once: the part being written is removed, no message is reported.
    std::int16_t abort_run;
    // Which rules the scanner follows: kClassicRules (0) or kMailRules.
    std::int16_t rules;
    // Mail rules only: the kinds a front end does not want (none: all), the
    // kind of the part being saved or skipped (a KindTable number), and where
    // the scan stands between lines.
    KindSet kinds_not_chosen;
    std::int16_t part_kind;
    MailScan mail_scan;
    // Mail rules only: the multipart yEnc sets of this input. Kept apart
    // from mail_scan, which is cleared whole for every input: each set is
    // cleared when it is taken, so a new input only frees them.
    YencSets yenc_sets;
    // Mail rules only: media type patterns a front end chose besides its
    // kinds ("image/*,text/calendar", "*" for every part; "" for none),
    // and the media type of the part being saved or skipped.
    char type_patterns[kTypePatternsCapacity];
    char part_type[kMimeTypeCapacity];

    // The MIME structure the mail scanner has read so far (names, boundaries).
    MimePart mime;
    // The system's reason for the failure being reported (its errno and the
    // call that failed), set by the engine just before ReportMessage and
    // cleared after it; code 0 when the message has no such reason.
    SystemError os_error;
    // Set by a front end that wants each part on stable storage, file and
    // folder, before it is reported saved.
    std::int16_t sync_output;
    // Set by a front end that may replace files (no_replace 0) to the moment
    // its run started (CLOCK_REALTIME): only files that stood there before
    // are replaced, never one the run wrote itself. When 0 (the desktop,
    // whose user confirms each replacement), any file but the input may be.
    std::int64_t replace_before_sec;
    std::int64_t replace_before_nsec;
    // Set by a front end whose user confirms each replacement, which then
    // sets replace_before to the moment of that confirmation: a file the run
    // wrote itself may then be replaced too, one that appeared since not.
    std::int16_t own_files_replaceable;
    // Files never replaced, besides the input being read: every input of the
    // run, sorted (SortFileIdentities). Owned by the front end.
    const FileIdentity* keep_files;
    std::size_t keep_file_count;
    // What the output path remembers across the parts and inputs of a run.
    OutputMemory output_memory;
    // Which message of the input the scan is in, and what its header says
    // of it; emptied for each new input.
    MessageContext message;
    // Set by a front end whose process ends with its run (the command line):
    // the output folder stays open from one input to the next. Otherwise it
    // is closed when each input's run ends.
    std::int16_t keep_output_folder;
    // Set by a front end whose PumpOneMessage and RepaintProgress look at
    // nothing of the run but app.progress and app.abort_run (the command
    // line). The calls come as always, with the counters and the bar's
    // progress up to date, but a small body's decoder then brings the rest
    // of its state (the input's position, the bytes out, the pending bits)
    // into app only at the call that ends the run, not before every call.
    std::int16_t calls_see_progress_only;
};

extern AppState app;

// Asks the engine to end the current run at once, as abort_run does: the
// part being written is removed and no message is reported. Safe to call
// from a signal handler; the engine looks at it while scanning and while
// decoding, also in a stretch of input it skips. Stays set until cleared.
void RequestAbort();
void ClearAbortRequest();

// What RequestAbort sets. Only RequestAbort and ClearAbortRequest change it.
inline volatile std::sig_atomic_t abort_requested = 0;

// True when the run is to end now (abort_run set, or an abort requested);
// sets abort_run in the second case. Inline: the decoder asks at every
// pump, every hundred characters.
inline bool RunAborted() {
    if (abort_requested) app.abort_run = 1;
    return app.abort_run != 0;
}
