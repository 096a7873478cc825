// The mail reader on a whole message or mbox, read from memory: once in one
// block, once in small blocks (1 to 512 bytes, picked by the input) so that
// block ends fall everywhere, a few of them handed to the reader thread.
// Outputs are kept in memory, except in one run in thirty-two (SettingsFor). Both
// runs must have the properties CheckFileRun lists (plain names of valid
// UTF-8 in the input's folder, the output within the input's size, the run
// ended closed), open and close every part in turn, and do exactly the
// same: the same host calls, the same parts with the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_host.h"

namespace {

// A part is opened by its Save As, shows its title, and is closed (the
// title restored) before the next one is asked for.
void CheckPartsInTurn(const FileRunResult& run) {
    bool open = false;
    bool titled = false;
    for (const HostCall& call : run.calls) {
        if (call.kind == 'A') {
            FUZZ_CHECK(!open, "a part asked for while another is open");
            open = true;
            titled = false;
        } else if (call.kind == 'T') {
            FUZZ_CHECK(open && !titled, "a title outside a part");
            titled = true;
        } else if (call.kind == 'R') {
            FUZZ_CHECK(open && titled, "a title restored outside a part");
            open = false;
        }
    }
    FUZZ_CHECK(!open, "a part left open");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunSettings settings = SettingsFor(data, size);
    settings.memory_input = true;
    settings.mail_rules_only = true;
    RunSettings whole = settings;
    whole.input_block = 0;
    whole.overlap_every_block = false;
    FileRunResult first = RunFuzzInput(data, size, whole);
    CheckFileRun(data, size, first);
    CheckPartsInTurn(first);

    // A quarter of the inputs in blocks of 1 to 8 bytes, the others of 9 to
    // 512. One in thirty-two hands each block to the reader thread, in
    // blocks of 256 to 1023 bytes: a hand-over per block costs two thread
    // switches, and a look back over a block's start reads it again.
    std::uint32_t hash = HashOf(data, size) * 0x9E3779B1u;
    RunSettings small = settings;
    small.input_block = hash % 4 == 0 ? 1 + (hash >> 4) % 8 : 9 + (hash >> 4) % 504;
    small.overlap_every_block = (hash >> 16) % 32 == 0;
    if (small.overlap_every_block) small.input_block = 256 + (hash >> 4) % 768;
    const FileRunResult& second = RunFuzzInput(data, size, small);
    CheckFileRun(data, size, second);
    CheckPartsInTurn(second);
    CompareFileRuns(first, "one block", second, "small blocks", DescribeSettings(small));
    ForgetFuzzRun();
    return 0;
}
