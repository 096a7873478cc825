// How a body ends under the mail rules, shared by both forms of the body
// decoder: they call MailBodyGoesOn for every pad, blank and terminator.

#include "base64_rules.h"
#include "body_steps.h"
#include "engine.h"

namespace {

bool IsLineEnd(int byte) {
    return byte == '\n' || byte == '\r';
}

// A blank was just read. Blanks (and skipped bytes) up to a line end or the
// end of the input are skipped like the line end, and the body goes on;
// before anything else, the body ends at the first blank.
bool SkipBlanksBeforeLineEnd() {
    std::uint64_t blank_at = InputTell(app.input) - 1;
    for (;;) {
        int byte = InputGetByte(app.input);
        if (byte < 0 || IsLineEnd(byte)) return true;
        if ((byte & 0x7F) == ' ' || IsSkippedByte(byte)) continue;
        InputSeek(app.input, blank_at);
        app.part_decoded = 1;
        return false;
    }
}

// A pad was just read: the rest of its quantum (the pads that complete four
// characters) is taken, and the body ends.
void TakeRestOfPadQuantum() {
    // Characters of the quantum before the pad, from the bits pending:
    // none, one (6 bits), two (4) or three (2).
    int before = 0;
    if (app.bits_ready)
        before = app.bit_count == 6 ? 1 : app.bit_count == 4 ? 2 : app.bit_count == 2 ? 3 : 0;
    int pads_left = before == 0 ? 0 : 3 - before;
    app.part_decoded = 1;
    while (pads_left > 0) {
        int byte = InputGetByte(app.input);
        if (byte < 0) {
            app.stop = 1;
            return;
        }
        if (IsSkippedByte(byte)) continue;
        if (Base64Value(byte) != kPadValue) {
            --app.input.pos;  // not part of the body
            return;
        }
        --pads_left;
    }
}

}  // namespace

bool MailBodyGoesOn(int ch) {
    if ((ch & 0x7F) == ' ') return SkipBlanksBeforeLineEnd();
    if (Base64Value(ch) == kPadValue) {
        TakeRestOfPadQuantum();
        return false;
    }
    // A terminator: the scan goes on at it.
    app.part_decoded = 1;
    --app.input.pos;
    return false;
}
