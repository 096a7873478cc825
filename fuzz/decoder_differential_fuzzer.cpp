// The fast body decoder against the simple reference one, in every variant
// this processor runs: the same input must give the same output bytes, the
// same host calls in the same order with the same progress, character count
// and output size at each, and the same end state. The reference reads in
// normal blocks and keeps its output in memory; the fast runs read and write
// as SettingsFor picks, so a dependence on where blocks end shows too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "decoder_select.h"
#include "fuzz_host.h"

namespace {

const char* const kVariants[] = {"avx512vbmi", "avx2", "ssse3", "portable"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UseReferenceDecoder(true);
    FileRunResult reference = RunFuzzInput(data, size, RunSettings{});
    CheckFileRun(data, size, reference);
    UseReferenceDecoder(false);
    RunSettings settings = SettingsFor(data, size);
    // Every variant this processor runs, each against the same reference.
    for (const char* variant : kVariants) {
        if (!UseFastDecoderVariant(variant)) continue;
        const FileRunResult& fast = RunFuzzInput(data, size, settings);
        CheckFileRun(data, size, fast);
        CompareFileRuns(reference, "reference", fast, "fast",
                        std::string("variant ") + variant + ", " + DescribeSettings(settings));
    }
    UseFastDecoderVariant("best");
    ForgetFuzzRun();
    return 0;
}
