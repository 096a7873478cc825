// Whole file runs of arbitrary input through the engine's default decoder,
// with a host that accepts every proposal: no crash, no undefined
// behaviour, and the properties CheckFileRun lists.

#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FileRunResult& run = RunFuzzInput(data, size, SettingsFor(data, size));
    CheckFileRun(data, size, run);
    ForgetFuzzRun();
    return 0;
}
