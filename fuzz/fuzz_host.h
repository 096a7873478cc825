#pragma once

// A host for fuzzing whole file runs. The input is written to a file in a
// private folder on a memory file system; every Save As proposal is checked
// and accepted, and every host call is recorded so that two runs of the same
// input can be compared call for call.
//
// Outputs are kept in memory: the engine runs with discard_output, and each
// part's bytes are taken from the output buffer when the part ends (inputs
// are far smaller than the buffer, so it is never flushed). A run may instead
// write real files, each part to a numbered file of its own in a second
// private folder, read back afterwards; that path is slower but covers the
// temporary file, the rename and small output blocks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A failed check: the message goes to standard error and the process aborts,
// which the fuzzer records as a finding with the input that caused it.
[[noreturn]] void FuzzFailure(const char* what, const char* detail = "");

#define FUZZ_CHECK(condition, detail)                                       \
    do {                                                                    \
        if (!(condition)) FuzzFailure("check failed: " #condition, detail); \
    } while (0)

struct HostCall {
    char kind;                   // 'M' message, 'A' Save As, 'T' title, 'R' restore,
                                 // 'P' repaint, 'U' pump
    int number;                  // message id, part type or erase flag
    int progress;                // app.progress when the call was made
    std::uint64_t char_count;    // app.char_count then
    std::uint64_t output_bytes;  // bytes of the current part then
    std::string text;            // caption, proposal or name

    bool operator==(const HostCall&) const = default;
};

// The output size of a pump or repaint in a run whose front end looks only
// at the progress there.
constexpr std::uint64_t kOutputBytesNotShown = ~std::uint64_t{0};

struct FileRunResult {
    std::vector<HostCall> calls;
    std::vector<std::string> outputs;  // one per Save As, in order
    std::vector<bool> output_present;  // the part's file was committed
    std::vector<int> kinds;            // mail rules: each part's kind number
    int stop = 0;
    int busy = 0;
    int input_open = 0;
    int part_decoded = 0;
    int progress = 0;
};

// How one run reads and writes.
struct RunSettings {
    std::size_t input_block = 0;   // bytes per read; 0 for the normal size
    std::size_t output_block = 0;  // bytes per write (real files only)
    bool real_files = false;
    bool overlap_every_block = false;  // reader, writer threads and block workers take tiny blocks
    // The input is served from memory by the system call table rather than
    // read from a file, and temporary files are memory files.
    bool memory_input = false;
    bool mail_rules_only = false;  // the rules are the mail rules, not picked by the input
    // The front end says its pumps and repaints look only at the progress
    // (app.calls_see_progress_only): the output size they show is not
    // compared.
    bool progress_only_calls = false;
};

// A hash of the input (FNV-1a), from which the settings of its runs are
// picked, so that a run is repeatable.
std::uint32_t HashOf(const std::uint8_t* data, std::size_t size);

// Settings derived from the input itself, so that a run is repeatable: three
// inputs in four are read in normal blocks, the others in small blocks of a size
// that changes with the input, so that block ends fall everywhere; one in
// thirty-two writes real files in small blocks. Half the runs in small blocks
// hand them to the reader and writer threads as normal blocks are.
// KORVEX_FUZZ_REAL_FILES=1 in the environment makes every run write real files.
RunSettings SettingsFor(const std::uint8_t* data, std::size_t size);

// Runs `data` as one input file from the all-zero state of program start and
// collects what the run did. Every call reuses the same result.
const FileRunResult& RunFuzzInput(const std::uint8_t* data, std::size_t size,
                                  const RunSettings& settings);

// Drops what the last run recorded, so that each fuzzer execution frees all
// it allocates and leak detection stays meaningful.
void ForgetFuzzRun();

// The properties every run must have, whatever the input: a proposal stays
// in the input's folder under a plain name, the outputs hold no more than 6
// bits per alphabet character, the run ends closed, and nothing but the
// committed parts is left in the output folder.
void CheckFileRun(const std::uint8_t* data, std::size_t size, const FileRunResult& result);

// Two runs of the same input did the same: the same host calls in the same
// order (with the same progress, character count and output size at each),
// the same output bytes and the same end state. A difference is a failure,
// reported with `which` (what the runs were) and the runs' names.
void CompareFileRuns(const FileRunResult& first, const char* first_name,
                     const FileRunResult& second, const char* second_name,
                     const std::string& which);

// The length of the valid UTF-8 sequence at `p` (`left` bytes there), or 0
// when it is none: cut short, overlong, a surrogate or beyond U+10FFFF.
// Written apart from the engine's own reading, so that a fault there does
// not pass its own check.
std::size_t OracleUtf8Length(const unsigned char* p, std::size_t left);

// Text of run settings for a failure report, ending in "; ".
std::string DescribeSettings(const RunSettings& settings);

// Text of a result for a failure report.
std::string DescribeFileRun(const FileRunResult& result);
