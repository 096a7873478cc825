// The yEnc decoder on any body cut into line pieces any way: the same bytes,
// block phases, names, sizes, CRCs and mismatches whatever the cuts, each
// call within its output room, never more bytes out than came in, and the
// CRC that of the bytes given.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transfer_fuzz.h"
#include "transfer_traces.h"

namespace {

void ObserveYencChecked(const YencState& state, std::string& trace) {
    CheckName(state.name, kTransferNameCapacity);
    AppendRaw(trace, state.phase);
    if (state.phase != BlockPhase::kEnded && state.phase != BlockPhase::kCutShort) return;
    AppendRaw(trace, state.decoded_size);
    AppendRaw(trace, state.crc);
    AppendRaw(trace, state.size_mismatch);
    AppendRaw(trace, state.crc_mismatch);
    AppendRaw(trace, state.part);
    AppendRaw(trace, state.part_end);
    AppendRaw(trace, state.end_crc);
    trace.append(state.name, std::strlen(state.name) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckAnySplit(kYencCalls, data, size, ObserveYencChecked, [](std::size_t n) { return n; });

    // A single block: its CRC and size are those of its output.
    if (size > 1) {
        YencState state;
        std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
        std::string framed = "=ybegin name=x\n" + std::string(body);
        FeedResult result = FeedWholeLines(kYencCalls, state, framed, ObserveNothing);
        if (state.phase != BlockPhase::kSeeking && result.output.size() == state.decoded_size) {
            FUZZ_CHECK(YencCrcUpdate(0, result.output.data(), result.output.size()) == state.crc,
                       "CRC not that of the output");
        }
    }
    return 0;
}
