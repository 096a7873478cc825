// The classic scanner: a body starts at any line that begins with the base64
// form of a signature, and the name is the first header "name=" since the
// last part, cut to 8.3.

#include <cstring>

#include "engine.h"
#include "file_names.h"
#include "file_run_end.h"
#include "header_name.h"
#include "part_steps.h"
#include "signature_table.h"

namespace {

// A line is read as pieces of at most 79 characters and a terminator.
constexpr std::size_t kLineCapacity = 80;

bool IsFolderItself(const char* name, const char* ext) {
    char component[kHeaderNameCapacity + kHeaderExtCapacity] = "";
    AppendText(component, sizeof component, name);
    AppendText(component, sizeof component, ext);
    return IsFolderName(component);
}

// Reads lines from the input's position until one begins with a signature;
// takes the first header name on the way. Returns the PartType and leaves
// the input at the start of that line, or 0 when the run has ended.
int FindSignatureLine(PartProposal& proposal, bool& name_found) {
    char line[kLineCapacity];
    for (;;) {
        std::uint64_t line_start = InputTell(app.input);
        std::size_t got = InputReadLine(app.input, line, sizeof line);
        if (RunAborted()) {
            EndFileRun();
            return 0;
        }
        if (app.input.read_failed) {
            EndOnReadFailure();
            return 0;
        }
        if (got == 0) {
            EndOfInput();
            return 0;
        }
        // The line's text ends at its first NUL, as the string functions see it.
        std::size_t length = std::strlen(line);
        if (!name_found) {
            HeaderName header = TakeHeaderName(line, length);
            // A name that would make the proposal the folder itself or its
            // parent is not taken; a later line or the input's name serves.
            if (header.name[0] != '\0' && !IsFolderItself(header.name, header.ext)) {
                ProposeName(proposal, header.name, header.ext);
                name_found = true;
            }
        }
        int type = MatchSignature(line);
        if (type != 0) {
            // Rewind so that the decoder reads the signature line first.
            InputSeek(app.input, line_start);
            return type;
        }
    }
}

}  // namespace

void ScanAndDecodePart() {
    PartProposal proposal;
    StartProposal(proposal);
    bool name_found = false;
    int type = FindSignatureLine(proposal, name_found);
    if (type == 0) return;
    if (!name_found) ProposeName(proposal, proposal.input.base_name, SignatureOf(type).extension);

    char chosen_path[kProposalCapacity];
    if (!AskAndOpenOutput(type, proposal, chosen_path, sizeof chosen_path)) return;
    DecodeAndEndPart(proposal, chosen_path);
}
