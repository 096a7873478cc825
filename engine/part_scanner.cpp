#include <cstring>

#include "engine.h"
#include "file_run_end.h"
#include "header_name.h"
#include "path_parts.h"
#include "signature_table.h"

namespace {

// A line is read as pieces of at most 79 characters and a terminator.
constexpr std::size_t kLineCapacity = 80;

// Appends `text` to the terminated `buffer`; false (buffer unchanged) when it
// does not fit.
bool Append(char* buffer, std::size_t capacity, const char* text) {
    std::size_t used = std::strlen(buffer);
    std::size_t length = std::strlen(text);
    if (used + length + 1 > capacity) return false;
    std::memcpy(buffer + used, text, length + 1);
    return true;
}

bool IsFolderItself(const char* name, const char* ext) {
    char component[kHeaderNameCapacity + kHeaderExtCapacity] = "";
    Append(component, sizeof component, name);
    Append(component, sizeof component, ext);
    return std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0;
}

// The input ended while looking for a body: quietly after decoded parts,
// with "No Data to Decode" when the file held none.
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

// The part failed after its output was started: nothing of it is kept.
void AbandonPart(int id, const char* caption) {
    OutputDiscard(app.output);
    if (id != 0) ReportMessage(id, caption);
    EndFileRun();
    RestoreTitle();
}

}  // namespace

void ScanAndDecodePart() {
    PathParts input;
    SplitPath(app.input_path, input);
    char name_with_ext[kPathCapacity] = "";
    Append(name_with_ext, sizeof name_with_ext, input.base_name);
    Append(name_with_ext, sizeof name_with_ext, input.extension);
    const char* output_dir = input.directory;
    char output_path[kProposalCapacity] = "";
    Append(output_path, sizeof output_path, output_dir);
    bool name_found = false;
    int type = 0;

    char line[kLineCapacity];
    std::uint64_t line_start = 0;
    while (type == 0) {
        line_start = InputTell(app.input);
        std::size_t got = InputReadLine(app.input, line, sizeof line);
        if (app.input.read_failed) {
            ReportMessage(IDS_INPUT_READ_FAILED, app.input_path);
            EndFileRun();
            return;
        }
        if (got == 0) {
            EndOfInput();
            return;
        }
        // The line's text ends at its first NUL, as the string functions see it.
        std::size_t length = std::strlen(line);
        if (!name_found) {
            HeaderName header = TakeHeaderName(line, length);
            // A name that would make the proposal the folder itself or its
            // parent is not taken; a later line or the input's name serves.
            if (header.name[0] != '\0' && !IsFolderItself(header.name, header.ext)) {
                Append(output_path, sizeof output_path, header.name);
                Append(output_path, sizeof output_path, header.ext);
                name_found = true;
            }
        }
        type = MatchSignature(line);
    }
    if (!name_found) {
        Append(output_path, sizeof output_path, input.base_name);
        Append(output_path, sizeof output_path, SignatureOf(type).extension);
    }

    // Rewind so that the decoder reads the signature line first.
    InputSeek(app.input, line_start);

    char chosen_path[kProposalCapacity];
    std::memcpy(chosen_path, output_path, sizeof chosen_path);
    bool chosen = AskSavePath(type, chosen_path, sizeof chosen_path, output_dir);
    chosen_path[sizeof chosen_path - 1] = '\0';
    if (app.abort_run) {
        EndFileRun();
        return;
    }
    if (!chosen) {
        ReportMessage(IDS_SAVE_CANCELLED, output_path);
        EndFileRun();
        return;
    }
    if (!OutputCreate(app.output, chosen_path, app.discard_output, app.no_replace)) {
        ReportMessage(IDS_OUTPUT_OPEN_FAILED, chosen_path);
        EndFileRun();
        return;
    }

    ShowDecodingTitle(name_with_ext);
    app.bits_ready = 0;
    DecodeBase64Body();

    if (app.abort_run) {
        AbandonPart(0, nullptr);
        return;
    }
    if (app.input.read_failed) {
        AbandonPart(IDS_INPUT_READ_FAILED, app.input_path);
        return;
    }
    // A part is only reported done once every byte is on disk under its name.
    if (!OutputCommit(app.output, app.no_replace)) {
        ReportMessage(IDS_OUTPUT_WRITE_FAILED, chosen_path);
        EndFileRun();
        RestoreTitle();
        return;
    }
    app.progress = kFullProgress;
    RepaintProgress(true);
    // The body ran to the end of the input: this part ends the run.
    if (app.stop) EndFileRun();
    RestoreTitle();
}
