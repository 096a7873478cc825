// The uuencode decoder and the begin-base64 line classifier on any body cut
// into line pieces any way: the same bytes, block phases, names and counts
// whatever the cuts, each call within its output room. A uuencoded line
// gives at most 63 bytes, however short it is (missing characters read as
// zero).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transfer_fuzz.h"
#include "transfer_traces.h"

namespace {

constexpr std::size_t kUuLineBytesMax = 63;

void ObserveUuChecked(const UuState& state, std::string& trace) {
    CheckName(state.name, kTransferNameCapacity);
    AppendRaw(trace, state.phase);
    if (state.phase == BlockPhase::kSeeking) return;
    AppendRaw(trace, state.mode);
    AppendRaw(trace, state.decoded_size);
    AppendRaw(trace, state.bad_lines);
    trace.append(state.name, std::strlen(state.name) + 1);
}

void ObserveBase64Checked(const Base64BlockProbe& probe, std::string& trace) {
    CheckName(probe.state.name, kTransferNameCapacity);
    ObserveBase64Block(probe, trace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every line, even an empty one, may be a data line of the longest kind.
    CheckAnySplit(kUuCalls, data, size, ObserveUuChecked,
                  [](std::size_t n) { return (n + 1) * kUuLineBytesMax; });
    CheckAnySplit(kBase64BlockCalls, data, size, ObserveBase64Checked,
                  [](std::size_t n) { return n; });
    return 0;
}
