#include "part_steps.h"

#include <sys/stat.h>

#include <cstring>

#include "engine.h"
#include "file_run_end.h"
#include "system_calls.h"

namespace {

// The part failed after its output was started: nothing of it is kept.
// `error` is the system's reason, kNoError for none.
void AbandonPart(int id, const char* caption, SystemError error) {
    OutputDiscard(app.output);
    if (id != 0) ReportFailure(id, caption, error);
    EndFileRun();
    RestoreTitle();
}

// The input is still the file that was opened, at least as long as it was
// then. A file cut short (a mailbox compacted, a download restarted) ends a
// body early, and one replaced by another file under its name is not the
// input the part came from: either way the part is not what the file held.
// False with `error` set when the look itself failed (the name gone).
bool InputStillWhole(SystemError& error) {
    struct stat now;
    // A name that still leads to the file opened shows that file's size
    // too; an input the front end opened itself has no name to check.
    if (app.input.by_name) {
        if (Sys().fstatat(AT_FDCWD, app.input_path, &now, 0) != 0) {
            error = ErrorOfCall("stat");
            return false;
        }
        if (now.st_dev != app.input.dev || now.st_ino != app.input.ino) return false;
    } else if (Sys().fstat(app.input.fd, &now) != 0) {
        error = ErrorOfCall("fstat");
        return false;
    }
    return static_cast<std::uint64_t>(now.st_size) >= app.input.size;
}

// Under the classic rules a part that cannot be saved ends its input; under
// the mail rules it costs only that part (a name the file system refuses,
// a folder where the file should go), and the rest of the message is read.
bool PartFailureEndsInput() {
    return app.rules != kMailRules;
}

}  // namespace

OutputRules RunOutputRules() {
    OutputRules rules{};
    rules.no_replace = app.no_replace != 0;
    rules.sync = app.sync_output != 0;
    rules.keep_set = app.input.is_open != 0;
    rules.keep_dev = app.input.dev;
    rules.keep_ino = app.input.ino;
    rules.replace_before_sec = app.replace_before_sec;
    rules.replace_before_nsec = app.replace_before_nsec;
    rules.own_files_replaceable = app.own_files_replaceable != 0;
    rules.keep_files = app.keep_files;
    rules.keep_file_count = app.keep_file_count;
    return rules;
}

bool AppendText(char* buffer, std::size_t capacity, const char* text) {
    std::size_t used = std::strlen(buffer);
    std::size_t length = std::strlen(text);
    if (used + length + 1 > capacity) return false;
    std::memcpy(buffer + used, text, length + 1);
    return true;
}

void StartProposal(PartProposal& proposal) {
    SplitPath(app.input_path, proposal.input);
    proposal.name_with_ext[0] = '\0';
    AppendText(proposal.name_with_ext, sizeof proposal.name_with_ext, proposal.input.base_name);
    AppendText(proposal.name_with_ext, sizeof proposal.name_with_ext, proposal.input.extension);
    proposal.output_path[0] = '\0';
    AppendText(proposal.output_path, sizeof proposal.output_path, proposal.input.directory);
}

void ProposeName(PartProposal& proposal, const char* name, const char* ext) {
    AppendText(proposal.output_path, sizeof proposal.output_path, name);
    AppendText(proposal.output_path, sizeof proposal.output_path, ext);
}

void EndOfInput() {
    if (!app.part_decoded) {
        ReportMessage(IDS_NO_DATA, app.input_path);
        app.progress = 0;
        EndFileRun();
        return;
    }
    app.progress = kFullProgress;
    EndFileRun();
    RepaintProgress(true);
}

void EndOnReadFailure() {
    ReportFailure(IDS_INPUT_READ_FAILED, app.input_path, app.input.error);
    EndFileRun();
}

bool AskAndOpenOutput(int part_type, const PartProposal& proposal, char* chosen_path,
                      std::size_t capacity) {
    // The proposal and its terminator, not the whole of its 4 KiB buffer.
    std::size_t room =
        capacity < sizeof proposal.output_path ? capacity : sizeof proposal.output_path;
    std::size_t length = strnlen(proposal.output_path, room);
    std::memcpy(chosen_path, proposal.output_path, length < room ? length + 1 : room);
    chosen_path[capacity - 1] = '\0';
    bool chosen = AskSavePath(part_type, chosen_path, capacity, proposal.input.directory);
    chosen_path[capacity - 1] = '\0';
    if (RunAborted()) {
        EndFileRun();
        return false;
    }
    if (!chosen) {
        ReportMessage(IDS_SAVE_CANCELLED, proposal.output_path);
        EndFileRun();
        return false;
    }
    if (!OutputCreate(app.output, chosen_path, app.discard_output, app.no_replace,
                      &app.output_memory)) {
        ReportFailure(IDS_OUTPUT_OPEN_FAILED, chosen_path, app.output.error);
        if (PartFailureEndsInput() || RunAborted()) {
            EndFileRun();
            return false;
        }
        // Decoded into nothing, so that the scan goes on after its body.
        OutputCreate(app.output, chosen_path, true, app.no_replace);
    }
    return true;
}

void DecodeAndEndPart(const PartProposal& proposal, const char* chosen_path,
                      void (*decode_body)()) {
    ShowDecodingTitle(proposal.name_with_ext);
    app.bits_ready = 0;
    decode_body();

    if (RunAborted()) {
        AbandonPart(0, nullptr, kNoError);
        return;
    }
    if (app.input.read_failed) {
        AbandonPart(IDS_INPUT_READ_FAILED, app.input_path, app.input.error);
        return;
    }
    SystemError look = kNoError;
    if (!app.discard_output && !InputStillWhole(look)) {
        AbandonPart(IDS_INPUT_READ_FAILED, app.input_path, look);
        return;
    }
    // A part is only reported done once every byte is written under its name.
    if (!OutputCommit(app.output, RunOutputRules(), app.output_memory)) {
        ReportFailure(IDS_OUTPUT_WRITE_FAILED, chosen_path, app.output.error);
        if (PartFailureEndsInput()) EndFileRun();
        RestoreTitle();
        return;
    }
    app.progress = kFullProgress;
    RepaintProgress(true);
    // The body ran to the end of the input: this part ends the run.
    if (app.stop) EndFileRun();
    RestoreTitle();
}
