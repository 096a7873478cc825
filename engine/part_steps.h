#pragma once

// The steps of one part that both scanners take once they have found a
// body: the proposal, the Save As prompt, the output, the caption, the body
// and the end of the part. Each step that can end the run says so.

#include <cstddef>

#include "engine.h"
#include "engine_limits.h"
#include "path_parts.h"

// What a part is proposed under: the input taken apart, its name for the
// caption, and the proposed output path (the input's folder, then a name).
struct PartProposal {
    PathParts input;
    char name_with_ext[kPathCapacity];
    char output_path[kProposalCapacity];
};

// Appends `text` to the terminated `buffer`; false (buffer unchanged) when it
// does not fit.
bool AppendText(char* buffer, std::size_t capacity, const char* text);

// Takes app.input_path apart; the proposal is its folder, no name yet.
void StartProposal(PartProposal& proposal);

// Appends a name (and an extension) to the proposal.
void ProposeName(PartProposal& proposal, const char* name, const char* ext);

// The input ended while looking for a body: ends the run, quietly after
// decoded parts, with "No Data to Decode" when the file held none.
void EndOfInput();

// A read of the input failed while scanning: reported, and the run ends.
void EndOnReadFailure();

// Asks where to save a part of Save As kind `part_type` and opens the output
// there; `chosen_path` (of `capacity` bytes) receives the chosen path. False
// when the run has ended instead (cancelled, aborted, or no output).
bool AskAndOpenOutput(int part_type, const PartProposal& proposal, char* chosen_path,
                      std::size_t capacity);

// Shows the caption and decodes the body from the input's position into the
// open output with `decode_body` (the base64 body decoder unless given),
// then ends the part: commits it (or abandons it when the run was aborted
// or a read failed), fills the bar and restores the caption.
void DecodeAndEndPart(const PartProposal& proposal, const char* chosen_path,
                      void (*decode_body)() = DecodeBase64Body);
