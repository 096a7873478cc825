// The engine's host operations for a terminal: messages, notices and parts
// reported through part_report.h, the save prompt on the terminal when
// there is one, and a one-line progress bar.

#include "terminal_host.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_options.h"
#include "cli_state.h"
#include "engine.h"
#include "file_names.h"
#include "part_dedupe.h"
#include "part_index.h"
#include "part_report.h"
#include "path_set.h"
#include "progress_line.h"
#include "save_prompt.h"
#include "save_target.h"

namespace {

// The folder part of `path` ("" for none) into `folder`.
void FolderOf(const char* path, char* folder, std::size_t capacity) {
    std::size_t length = static_cast<std::size_t>(LastComponent(path) - path);
    if (length + 1 > capacity) length = capacity - 1;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
}

// -o DIR is made when the first part is about to be saved in it, so a run
// that saves nothing leaves nothing behind. False (reported) when it cannot.
bool MakeOutputFolderFor(const char* target) {
    if (options.list || !options.output_dir) return true;
    char folder[kSavedPathCapacity];
    FolderOf(target, folder, sizeof folder);
    // A path typed at the prompt is in a folder that exists. The folder the
    // engine holds from the last part is looked at once, for both: whether
    // it is still there and whether the path still leads to it.
    if (folder[0] == '\0' || OutputFolderHeld(app.output_memory, target) || IsFolder(folder))
        return true;
    SystemError error = MakeFolders(options.output_dir, options.sync);
    if (!Failed(error)) return true;
    ReportError(options.output_dir, "cannot create the output folder", error);
    run.stop_all = true;
    return false;
}

// The paths the parts of this run were saved at (with --list, would have
// been), so that a rename can say what took the name.
PathSet run_paths;

// The engine's look at each part's file: hashed for --index, dropped by
// --dedupe when a part saved earlier holds the same bytes. (A part's dedupe
// hash starts afresh when the part is asked for.)
void PartFileStarted(int fd) {
    IndexPartStarted(fd);
}

void PartBytes(const unsigned char* data, std::size_t length) {
    IndexPartBytes(data, length);
    DedupeAddBytes(data, length);
}

bool KeepPartFile(int fd, std::uint64_t bytes) {
    return !DedupeFindSame(fd, bytes, run.duplicate_of, sizeof run.duplicate_of);
}

constexpr OutputWatcher kIndexWatcher{PartFileStarted, PartBytes, nullptr, false};
// --dedupe alone hashes a part's first bytes as they come and reads the
// rest of them from the file, and never reads the file while it is
// written: the block workers write each block at their pace.
constexpr OutputWatcher kDedupeWatcher{nullptr, PartBytes, KeepPartFile, true};
constexpr OutputWatcher kIndexDedupeWatcher{PartFileStarted, PartBytes, KeepPartFile, false};

}  // namespace

void WatchPartFiles() {
    if (options.dedupe) {
        OutputWatch(options.index_path ? &kIndexDedupeWatcher : &kDedupeWatcher);
    } else if (options.index_path) {
        OutputWatch(&kIndexWatcher);
    }
}

void ReportMessage(int id, const char* caption) {
    // The input is named as the command line named it, also when the engine
    // reads it under another name: the engine passes its own record of the
    // name (or, for one it refused, the name it was given).
    if (caption == app.input_path || caption == run.engine_name) caption = run.input;
    // A part refused at AskSavePath has been said already: the engine's
    // "cancelled" that follows it would say it again, untruly.
    if (id == IDS_SAVE_CANCELLED && run.part_refused) {
        run.part_refused = false;
        return;
    }
    // A cancel at the prompt ends the input: it is the input's message.
    if (id == IDS_SAVE_CANCELLED) caption = run.input;
    bool notice = ReportEngineMessage(id, caption, app.os_error);
    // The engine reports a part's failure before it ends the part.
    if (run.part_asked && !notice) run.part_failed = true;
}

bool AskSavePath(int part_type, char* path, std::size_t capacity, const char* /*initial_dir*/) {
    ++run.part_index;
    run.part_open = true;
    run.part_asked = false;
    run.part_failed = false;
    run.part_skipped = false;
    run.part_refused = false;
    run.part_type = part_type;
    // The host call gives the Save As entry; the mail rules' finer kind is
    // the engine's record of the part.
    run.part_kind = app.rules == kMailRules ? app.part_kind : 0;
    run.duplicate_of[0] = '\0';
    if (options.dedupe) DedupeStartPart();
    app.discard_output = options.list ? 1 : 0;
    std::size_t proposal_length = strnlen(path, capacity);
    if (proposal_length + 1 > sizeof run.proposal) {
        ReportError(run.input, "the proposed path is too long", ErrorOfCode(ENAMETOOLONG));
        run.part_refused = true;
        return false;
    }
    std::memcpy(run.proposal, path, proposal_length);
    run.proposal[proposal_length] = '\0';
    if (interrupted_by || run.stop_all) {
        app.abort_run = 1;
        return false;
    }

    char target[kSavedPathCapacity];
    // The parts of a walked tree go to the current folder, never into the
    // tree being read, unless -o says where.
    const char* folder = options.output_dir ? options.output_dir : run.input_walked ? "" : nullptr;
    if (!AcceptedPath(run.proposal, folder, target, sizeof target) ||
        std::strlen(target) + 1 > capacity) {
        ReportError(run.proposal, "the path to save this part under is too long",
                    ErrorOfCode(ENAMETOOLONG));
        run.part_refused = true;
        return false;
    }
    if (run.prompt_user && !run.accept_all) {
        switch (PromptForPath(part_type, run.proposal, target, sizeof target)) {
            case PromptAnswer::kSave:
                break;
            case PromptAnswer::kSaveAll:
                run.accept_all = true;
                break;
            case PromptAnswer::kSkip:
                // Decoded into nothing, so the rest of the input goes on.
                run.part_skipped = true;
                app.discard_output = 1;
                break;
            case PromptAnswer::kCancel:
                if (interrupted_by) app.abort_run = 1;
                return false;
        }
    }
    if (run.part_skipped) {
        run.part_asked = true;
        return true;  // the engine writes nothing: the proposal will do
    }
    if (!options.list && !MakeOutputFolderFor(target)) {
        app.abort_run = 1;
        return false;
    }
    // What stands at the path is looked at when the part is complete: the
    // engine then takes the next free name if the path is taken, and
    // RestoreTitle says so. A dry run plans that name now, the engine's way,
    // its earlier parts counting as saved.
    if (options.list) {
        char wanted[kSavedPathCapacity];
        std::memcpy(wanted, target, std::strlen(target) + 1);
        std::size_t room = capacity < sizeof target ? capacity : sizeof target;
        static OutputMemory planned;  // the run's own: one dry run per process
        SystemError error = kNoError;
        switch (SettleTarget(wanted, options.force, planned, target, room, error)) {
            case TargetChoice::kAsWanted:
                break;
            case TargetChoice::kRenamed:
                ReportRename(wanted, target, run_paths.Contains(wanted));
                break;
            case TargetChoice::kTooLong:
            case TargetChoice::kNoFreeName:
                ReportError(wanted, "exists, and no free name like it fits", kNoError);
                run.part_refused = true;
                return false;
            case TargetChoice::kCannotLook:
                // What the real run would say when it starts the part there.
                ReportEngineMessage(IDS_OUTPUT_OPEN_FAILED, wanted, error);
                run.part_refused = true;
                return false;
        }
    }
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
    bool saved = run.part_asked && !run.part_failed && !run.part_skipped && !app.abort_run;
    if (saved && run.duplicate_of[0] != '\0') {
        // --dedupe dropped it: the bytes are already saved.
        run.any_found = true;
        ReportDuplicate(app.output.bytes, run.duplicate_of);
    } else if (saved) {
        if (!options.list && std::strcmp(app.output.final_path, run.saved_path) != 0) {
            ReportRename(run.saved_path, app.output.final_path, run_paths.Contains(run.saved_path));
            std::size_t length = strnlen(app.output.final_path, sizeof run.saved_path - 1);
            std::memcpy(run.saved_path, app.output.final_path, length);
            run.saved_path[length] = '\0';
        }
        run.any_found = true;
        run_paths.Insert(run.saved_path);
        if (options.dedupe) DedupeRemember(run.saved_path, app.output.bytes);
        ReportPart(app.output.bytes);
    } else {
        IndexPartDropped();
    }
    run.part_asked = false;
    run.part_open = false;
}

void RepaintProgress(bool /*erase*/) {
    if (run.draw_progress) ProgressDraw();
}

// A terminal has no window messages; only an interrupt needs noticing here,
// so that the engine removes the part it is writing.
void PumpOneMessage() {
    if (interrupted_by) app.abort_run = 1;
}
