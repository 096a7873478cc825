// The engine's host operations for a terminal: messages and notices on
// standard error, parts reported on standard output, the save prompt on the
// terminal when there is one, and a one-line progress bar.

#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "engine_texts.h"
#include "part_report.h"
#include "progress_line.h"
#include "save_prompt.h"
#include "save_target.h"

void ReportMessage(int id, const char* caption) {
    ProgressErase();
    std::fflush(stdout);
    // A skipped part is a notice: nothing failed.
    if (id == IDS_PART_SKIPPED_NOT_CHOSEN || id == IDS_PART_SKIPPED_UNRECOGNISED) {
        ReportSkippedPart(id, caption);
        return;
    }
    std::fprintf(stderr, "%s: %s: %s\n", kProgramName, caption, EngineMessageText(id));
    ReportMessageEvent(id, caption);
    run.input_reported = true;
    run.any_reported = true;
    // The engine reports a part's failure before it ends the part.
    if (run.part_asked) run.part_failed = true;
}

bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* /*initial_dir*/) {
    ++run.part_index;
    run.part_asked = false;
    run.part_failed = false;
    run.part_type = part_type;
    std::size_t proposal_length = strnlen(path, capacity);
    if (proposal_length + 1 > sizeof run.proposal) {
        std::fprintf(stderr, "%s: the proposed path is too long\n", kProgramName);
        return false;
    }
    std::memcpy(run.proposal, path, proposal_length);
    run.proposal[proposal_length] = '\0';
    if (interrupted_by) {
        app.abort_run = 1;
        return false;
    }
    if (options.list) {  // nothing is written: the proposal will do
        run.part_asked = true;
        return true;
    }

    char target[kSavedPathCapacity];
    if (!AcceptedPath(run.proposal, options.output_dir, target, sizeof target) ||
        std::strlen(target) + 1 > capacity) {
        std::fprintf(stderr, "%s: %s: the path to save this part under is too long\n", kProgramName,
                     run.proposal);
        return false;
    }
    if (run.prompt_user && !PromptForPath(part_type, run.proposal, target, sizeof target)) {
        if (interrupted_by) app.abort_run = 1;
        return false;
    }
    // What stands at the path is looked at when the part is complete: the
    // engine then takes the next free name if the path is taken, and the
    // part's report says so.
    std::size_t length = std::strlen(target);  // fits: checked above
    std::memcpy(path, target, length + 1);
    std::memcpy(run.saved_path, target, length + 1);
    run.part_asked = true;
    return true;
}

void ShowDecodingTitle(const char* name) {
    if (run.draw_progress) ProgressStart(name);
}

void RestoreTitle() {
    ProgressStop();
    // The engine calls this at the end of every part it started decoding,
    // after any message about it.
    if (run.part_asked && !run.part_failed && !app.abort_run) {
        if (!options.list && std::strcmp(app.output.final_path, run.saved_path) != 0) {
            std::fprintf(stderr, "%s: %s exists; saving as %s\n", kProgramName, run.saved_path,
                         app.output.final_path);
            std::size_t length = strnlen(app.output.final_path, sizeof run.saved_path - 1);
            std::memcpy(run.saved_path, app.output.final_path, length);
            run.saved_path[length] = '\0';
        }
        ++run.parts_saved;
        ReportPart(app.output.bytes);
    }
    run.part_asked = false;
}

void RepaintProgress(bool /*erase*/) {
    if (run.draw_progress) ProgressDraw();
}

// A terminal has no window messages; only an interrupt needs noticing here,
// so that the engine removes the part it is writing.
void PumpOneMessage() {
    if (interrupted_by) app.abort_run = 1;
}
