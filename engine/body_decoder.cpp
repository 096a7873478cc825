#include <cstdint>

#include "base64_rules.h"
#include "body_steps.h"
#include "decoder_select.h"
#include "engine.h"

namespace {

constexpr std::int16_t kTerminator = kTerminatorValue;

struct DecodeTable {
    std::int16_t value[128];
    constexpr DecodeTable() : value{} {
        for (int byte = 0; byte < 128; ++byte)
            value[byte] = static_cast<std::int16_t>(Base64Value(byte));
    }
};

// Indexed by the low seven bits of a byte, so a byte with its high bit set
// decodes as the same byte without it.
constexpr DecodeTable decode_table;

bool use_reference = false;

}  // namespace

bool DecodeChar(int ch) {
    std::int16_t v = decode_table.value[ch & 0x7F];
    if (v < 0 && app.rules == kMailRules) return MailBodyGoesOn(ch);
    if (v == kTerminator) {
        // The terminator has been consumed: the next scan starts after it.
        app.part_decoded = 1;
        return false;
    }
    // A pad adds no bits and does not realign the ones pending.
    if (v >= 0) PutBits(static_cast<unsigned>(v), 6);
    return true;
}

void UseReferenceDecoder(bool on) {
    use_reference = on;
}

int ReadSignificantChar() {
    for (;;) {
        int ch = InputGetByte(app.input);
        if (ch < 0) {
            app.stop = 1;
            return kEndOfInput;
        }
        if (!IsSkippedByte(ch)) return ch;
    }
}

void PutBits(unsigned value, int count) {
    if (!app.bits_ready) {
        app.bit_buffer = 0;
        app.bit_count = 0;
        app.bits_ready = 1;
    }
    app.bit_buffer = (app.bit_buffer << count) | value;
    app.bit_count = static_cast<std::int16_t>(app.bit_count + count);
    while (app.bit_count > 7) {
        OutputPutByte(app.output,
                      static_cast<unsigned char>(app.bit_buffer >> (app.bit_count - 8)));
        app.bit_count = static_cast<std::int16_t>(app.bit_count - 8);
    }
}

bool TakeFirstChar() {
    int ch = ReadSignificantChar();
    if (ch == kEndOfInput) return false;
    return DecodeChar(ch);
}

int ReadNextChar(int& pump_count) {
    int ch = ReadSignificantChar();
    return CountCharAndCallHost(pump_count) ? ch : kBodyCut;
}

void SetBodyLookAhead(std::uint64_t bytes) {
    body_look_ahead_bytes = bytes;
}

bool BodyLookAheadFull() {
    return body_look_ahead_bytes != 0 && app.output.bytes >= body_look_ahead_bytes;
}

bool CountForLookAhead(int& pump_count) {
    // The counts move as in a body, so that the next call falls where it
    // would; the call itself is not made.
    if (pump_count == kPumpInterval) pump_count = 0;
    if (app.progress_step != 0 && app.char_count == app.progress_step) app.char_count = 0;
    return !RunAborted() && !BodyLookAheadFull();
}

bool TakeNextChar(int& pump_count) {
    int ch = ReadNextChar(pump_count);
    if (ch < 0) return false;
    return DecodeChar(ch);
}

void DecodeBodyReference() {
    if (!TakeFirstChar()) return;
    int pump_count = 0;
    while (TakeNextChar(pump_count)) {
    }
}

void DecodeBase64Body() {
    // A look-ahead reads a few hundred characters at most: the simple form
    // does, so that it leaves the input as it would in either form.
    if (use_reference || body_look_ahead_bytes != 0)
        DecodeBodyReference();
    else
        DecodeBodyFast();
}
