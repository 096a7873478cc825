// The quoted-printable decoder on any body cut into line pieces any way: the
// same bytes whatever the cuts, each call within its output room, and never
// more bytes out than came in.

#include <cstddef>
#include <cstdint>

#include "transfer_fuzz.h"
#include "transfer_traces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckAnySplit(kQpCalls, data, size, ObserveNothing, [](std::size_t n) { return n; });
    return 0;
}
