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

std::string DescribeCall(const char* which, const HostCall& call) {
    std::string text = std::string(which) + ": " + call.kind + ' ' + std::to_string(call.number) +
                       " progress " + std::to_string(call.progress) + " chars " +
                       std::to_string(call.char_count) + " bytes " +
                       std::to_string(call.output_bytes) + ' ' + call.text;
    return text;
}

std::string DescribeSettings(const char* variant, const RunSettings& settings) {
    return std::string("variant ") + variant + ", input block " +
           std::to_string(settings.input_block) + ", output block " +
           std::to_string(settings.output_block) + (settings.real_files ? ", files" : ", memory") +
           (settings.overlap_every_block ? ", every block overlapped" : "") + "; ";
}

void CompareRuns(const FileRunResult& reference, const FileRunResult& fast,
                 const std::string& which) {
    std::size_t common =
        reference.calls.size() < fast.calls.size() ? reference.calls.size() : fast.calls.size();
    for (std::size_t i = 0; i < common; ++i) {
        if (reference.calls[i] == fast.calls[i]) continue;
        std::string detail = which + "call " + std::to_string(i) + "; " +
                             DescribeCall("reference", reference.calls[i]) + "; " +
                             DescribeCall("fast", fast.calls[i]);
        FuzzFailure("host calls differ", detail.c_str());
    }
    if (reference.calls.size() != fast.calls.size()) {
        std::string detail = which + "reference " + std::to_string(reference.calls.size()) +
                             ", fast " + std::to_string(fast.calls.size());
        FuzzFailure("number of host calls differs", detail.c_str());
    }
    for (std::size_t i = 0; i < reference.outputs.size(); ++i) {
        const std::string& want = reference.outputs[i];
        const std::string& got = fast.outputs[i];
        if (want == got) continue;
        std::size_t at = 0;
        while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
        std::string detail = which + "part " + std::to_string(i + 1) + ": reference " +
                             std::to_string(want.size()) + " bytes, fast " +
                             std::to_string(got.size()) + " bytes, first difference at " +
                             std::to_string(at);
        FuzzFailure("output bytes differ", detail.c_str());
    }
    FUZZ_CHECK(reference.output_present == fast.output_present, which.c_str());
    FUZZ_CHECK(reference.stop == fast.stop && reference.busy == fast.busy &&
                   reference.input_open == fast.input_open &&
                   reference.part_decoded == fast.part_decoded &&
                   reference.progress == fast.progress,
               which.c_str());
}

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
        CompareRuns(reference, fast, DescribeSettings(variant, settings));
    }
    UseFastDecoderVariant("best");
    ForgetFuzzRun();
    return 0;
}
