#pragma once

#include <cstdint>

// The body decoder's pieces shared by its two forms (body_decoder.cpp, the
// simple one, and fast_decoder.cpp, the block one).

#include "engine.h"

// A message is pumped once every this many body characters.
constexpr int kPumpInterval = 100;

// Reads and decodes a body's first character. False when the body is over
// already: the input ended, or the character was a terminator.
bool TakeFirstChar();

// Reads one further character and does what the body does for each one
// before decoding it: counts it, pumps a message every kPumpInterval
// characters (`pump_count` holds the characters since the last pump) and
// moves the bar at each progress unit. Returns the character, kEndOfInput,
// or kBodyCut when the run was aborted or a write failed meanwhile.
int ReadNextChar(int& pump_count);
constexpr int kBodyCut = -2;

// A look-ahead (PeekBase64Body, mail_body.h) runs a body loop into a
// buffer of its own to learn the body's first bytes: while `bytes` is not 0
// the steps that would make a host call only count, and the body is cut
// once `bytes` bytes are out. 0 ends the look-ahead.
void SetBodyLookAhead(std::uint64_t bytes);
// A look-ahead has its bytes.
bool BodyLookAheadFull();
// The bytes the look-ahead under way wants (0: none is).
inline std::uint64_t body_look_ahead_bytes = 0;
// What CallHostForCounted does during a look-ahead.
bool CountForLookAhead(int& pump_count);

// The host calls due once characters have been counted into `pump_count`
// and app.char_count: the pump when `pump_count` has reached kPumpInterval,
// the bar's step when app.char_count has reached its progress unit. False
// when the run was aborted or a write failed meanwhile. Inline, as the block
// decoder makes one of these every 50 characters of a small body.
inline bool CallHostForCounted(int& pump_count) {
    if (body_look_ahead_bytes != 0) return CountForLookAhead(pump_count);
    if (pump_count == kPumpInterval) {
        PumpOneMessage();
        pump_count = 0;
        // The front end may have ended the run meanwhile (the user quit),
        // and a failed write makes the rest of the part pointless.
        if (RunAborted() || app.output.write_failed) return false;
    }
    if (app.progress_step != 0 && app.char_count == app.progress_step) {
        if (app.progress < kFullProgress) ++app.progress;
        RepaintProgress(false);
        app.char_count = 0;
    }
    return true;
}

// What ReadNextChar does for a character once it is read: counts it, pumps,
// moves the bar. False when the run was aborted or a write failed meanwhile.
inline bool CountCharAndCallHost(int& pump_count) {
    ++app.char_count;
    ++pump_count;
    return CallHostForCounted(pump_count);
}

// Decodes one significant character; false when it was a terminator.
bool DecodeChar(int ch);

// Under the mail rules, what a pad, a blank or a terminator `ch`, just read,
// does (mail_body_end.cpp): the quantum holding a pad ends the body; blanks
// before a line end are skipped like the line end, other blanks end it; the
// character that ends a body is left unread, for the scanner. False when
// the body is over.
bool MailBodyGoesOn(int ch);

// ReadNextChar, then DecodeChar. False when the body is over.
bool TakeNextChar(int& pump_count);

// The simple form: one character at a time through the two steps above.
void DecodeBodyReference();

// The block form: identical observable behaviour, many characters per step.
void DecodeBodyFast();
