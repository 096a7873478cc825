#pragma once

// What the block decoders' state shows after each line, as text: the tests
// and fuzz targets compare these between a body fed whole and cut into
// pieces, so a split that changes what the caller sees is caught.

#include <cstring>
#include <string>

#include "line_pieces.h"
#include "transfer_decoders.h"

inline const char* BlockPhaseName(BlockPhase phase) {
    switch (phase) {
        case BlockPhase::kSeeking:
            return "seeking";
        case BlockPhase::kInBlock:
            return "in";
        case BlockPhase::kEnded:
            return "ended";
        case BlockPhase::kCutShort:
            return "cut";
    }
    return "?";
}

// The phase, and outside seeking the name, mode, size and bad lines.
inline void ObserveUu(const UuState& state, std::string& trace) {
    trace += BlockPhaseName(state.phase);
    if (state.phase != BlockPhase::kSeeking)
        trace += "(" + std::string(state.name) + "," + std::to_string(state.mode) + "," +
                 std::to_string(state.decoded_size) + "," + std::to_string(state.bad_lines) + ")";
    trace += ' ';
}

// The phase, and at a block's end the name, size, CRC and mismatches.
inline void ObserveYenc(const YencState& state, std::string& trace) {
    trace += BlockPhaseName(state.phase);
    if (state.phase == BlockPhase::kEnded || state.phase == BlockPhase::kCutShort)
        trace += "(" + std::string(state.name) + "," + std::to_string(state.decoded_size) + "," +
                 std::to_string(state.crc) + (state.size_mismatch ? ",size" : "") +
                 (state.crc_mismatch ? ",crc" : "") + ")";
    trace += ' ';
}

// The begin-base64 classifier seen as a decoder: the body pieces it passes
// on are its output, and each begin and end is noted with the block's name.
struct Base64BlockProbe {
    Base64BlockState state;
    std::string events;
};

inline void Base64BlockProbeReset(Base64BlockProbe& probe) {
    Base64BlockReset(probe.state);
    probe.events.clear();
}

inline std::size_t Base64BlockProbeDecode(Base64BlockProbe& probe, const char* in, std::size_t n,
                                          LineEnd end, char* out) {
    Base64BlockLine kind = Base64BlockFeed(probe.state, in, n, end);
    if (kind == Base64BlockLine::kBody) {
        std::memcpy(out, in, n);
        return n;
    }
    if (kind == Base64BlockLine::kBegin)
        probe.events += "begin(" + std::string(probe.state.name) + "," +
                        std::to_string(probe.state.mode) + ") ";
    if (kind == Base64BlockLine::kEnd) probe.events += probe.state.cut_short ? "cut " : "end ";
    return 0;
}

inline std::size_t Base64BlockProbeFinish(Base64BlockProbe&, char*) {
    return 0;
}

inline void ObserveBase64Block(const Base64BlockProbe& probe, std::string& trace) {
    trace = probe.events;
}

inline const TransferCalls<QpState> kQpCalls = {QpReset, QpDecode, QpFinish};
inline const TransferCalls<UuState> kUuCalls = {UuReset, UuDecode, UuFinish};
inline const TransferCalls<YencState> kYencCalls = {YencReset, YencDecode, YencFinish};
inline const TransferCalls<Base64BlockProbe> kBase64BlockCalls = {
    Base64BlockProbeReset, Base64BlockProbeDecode, Base64BlockProbeFinish};
