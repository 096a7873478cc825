// The block body decoder against the simple byte-at-a-time one, on many
// random inputs: both must leave the same output files, make the same host
// calls in the same order with the same progress, show the same decoder
// state at every pump, and end the run in the same state. Reads and flushes
// are made small so that block ends fall everywhere.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "block_decoder.h"
#include "decoder_select.h"
#include "engine.h"
#include "io_thread.h"
#include "output_file.h"
#include "recording_host.h"
#include "signature_table.h"
#include "temp_dir.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// What the decoder shows at a pump: where the input stands, what has been
// written, the pending bits and the counters.
struct PumpState {
    std::uint64_t input_position;
    std::uint64_t output_bytes;
    std::size_t output_fill;
    std::uint32_t bit_buffer;
    int bit_count;
    int bits_ready;
    std::uint32_t char_count;
    int progress;
    bool operator==(const PumpState&) const = default;
};

struct RunRecord {
    std::vector<std::string> calls;
    std::vector<PumpState> pumps;
    std::vector<std::pair<std::string, std::string>> files;  // every file left but the input
    std::string end_state;
};

std::string Describe(const recording_host::Call& call) {
    return call.op + " " + std::to_string(call.number) + " [" + call.text + "] [" + call.dir +
           "] " + (call.erase ? "erase " : "") + std::to_string(call.progress) + " " +
           std::to_string(call.char_count);
}

// How one run of a file is set up.
struct RunSetup {
    std::size_t input_block = 0;  // 0: the normal size
    std::size_t output_block = 0;
    std::uint32_t initial_char_count = 0;
    int abort_at_pump = 0;  // end the run from inside that pump (1-based); 0: never
    int act_at_pump = 0;    // run `act` from inside that pump (1-based); 0: never
    std::function<void()> act;
    bool watch = false;                // a front end reads each part's file while it is made
    bool watch_prefix = false;         // or watches only the first bytes of each part
    int cancel_part = 0;               // cancel the Save As of that part (1-based); 0: never
    bool discard = false;              // decode and count, write nothing
    bool overlap_every_block = false;  // the reader and writer threads take even tiny blocks
    bool progress_only_calls = false;  // the front end's calls look only at the progress
    std::int16_t rules = kClassicRules;
};

// A front end that reads each part's file while it is made, as the index
// does, and watches its bytes, as the dedupe hash does: every byte on the
// file is one it saw before, in order (no hole), and a part kept is what it
// saw.
struct FileWatch {
    int fd = -1;
    std::string seen;
    bool ok = true;
};
FileWatch file_watch;

std::string FileHead(int fd, std::size_t length) {
    std::string bytes(length, '\0');
    ssize_t got = pread(fd, bytes.data(), length, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

const OutputWatcher kFileWatcher = {
    [](int fd) {
        file_watch.fd = fd;
        file_watch.seen.clear();
    },
    [](const unsigned char* data, std::size_t length) {
        struct stat st {};
        fstat(file_watch.fd, &st);
        std::string on_file = FileHead(file_watch.fd, static_cast<std::size_t>(st.st_size));
        if (on_file.size() > file_watch.seen.size() ||
            file_watch.seen.compare(0, on_file.size(), on_file) != 0)
            file_watch.ok = false;
        file_watch.seen.append(reinterpret_cast<const char*>(data), length);
    },
    [](int fd, std::uint64_t bytes) {
        if (FileHead(fd, static_cast<std::size_t>(bytes)) != file_watch.seen) file_watch.ok = false;
        return true;
    },
    false,
};

// A front end that watches only each part's first bytes, as the dedupe
// hash does alone: what it is handed, before the block workers take over,
// is the start of the part kept.
const OutputWatcher kPrefixWatcher = {
    nullptr,
    [](const unsigned char* data, std::size_t length) {
        file_watch.seen.append(reinterpret_cast<const char*>(data), length);
    },
    [](int fd, std::uint64_t bytes) {
        std::string final_bytes = FileHead(fd, static_cast<std::size_t>(bytes));
        if (final_bytes.compare(0, file_watch.seen.size(), file_watch.seen) != 0)
            file_watch.ok = false;
        file_watch.seen.clear();
        return true;
    },
    true,
};

RunRecord RunOnce(const TempDir& dir, const std::string& input, const RunSetup& setup,
                  const char* variant) {
    recording_host::Reset();
    recording_host::RecordEveryProgressCall(true);
    if (variant == nullptr) {
        UseReferenceDecoder(true);
    } else {
        UseReferenceDecoder(false);
        EXPECT_TRUE(UseFastDecoderVariant(variant));
    }
    InputSetBlockSize(setup.input_block);
    SetSmallestOverlappedBlock(setup.overlap_every_block ? 1 : 0);
    OutputSetBlockSize(setup.output_block);
    for (int part = 1; part <= 8; ++part) {
        recording_host::SaveReply reply;
        if (part == setup.cancel_part) reply.answer = recording_host::Answer::kCancel;
        recording_host::QueueSaveReply(reply);
    }
    RunRecord record;
    int pumps = 0;
    recording_host::OnPump([&] {
        // A front end that said its calls look only at the progress is
        // promised the counters and the bar, nothing more.
        if (setup.progress_only_calls) {
            record.pumps.push_back({0, 0, 0, 0, 0, app.bits_ready, app.char_count, app.progress});
        } else {
            record.pumps.push_back({InputTell(app.input), app.output.bytes, app.output.fill,
                                    app.bit_buffer, app.bit_count, app.bits_ready, app.char_count,
                                    app.progress});
        }
        if (++pumps == setup.abort_at_pump) app.abort_run = 1;
        if (pumps == setup.act_at_pump) setup.act();
    });
    app.rules = setup.rules;
    app.char_count = setup.initial_char_count;
    app.discard_output = setup.discard ? 1 : 0;
    app.calls_see_progress_only = setup.progress_only_calls ? 1 : 0;

    file_watch = FileWatch{};
    if (setup.watch) OutputWatch(setup.watch_prefix ? &kPrefixWatcher : &kFileWatcher);
    RunFile(input.c_str());
    OutputWatch(nullptr);
    EXPECT_TRUE(file_watch.ok) << "a watched part's file showed bytes out of order";

    for (const auto& call : recording_host::Calls()) record.calls.push_back(Describe(call));
    record.end_state = "stop " + std::to_string(app.stop) + " busy " + std::to_string(app.busy) +
                       " open " + std::to_string(app.input_open) + " decoded " +
                       std::to_string(app.part_decoded) + " progress " +
                       std::to_string(app.progress) + " chars " + std::to_string(app.char_count) +
                       " bits " + std::to_string(app.bit_buffer) + "/" +
                       std::to_string(app.bit_count) + "/" + std::to_string(app.bits_ready);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path() != input) left.push_back(entry.path());
    std::sort(left.begin(), left.end());
    for (const auto& path : left) {
        std::ifstream file(path, std::ios::binary);
        record.files.emplace_back(path.filename().string(),
                                  std::string(std::istreambuf_iterator<char>(file), {}));
        std::filesystem::remove(path);
    }
    InputSetBlockSize(0);
    SetSmallestOverlappedBlock(0);
    OutputSetBlockSize(0);
    UseReferenceDecoder(false);
    UseFastDecoderVariant("best");
    return record;
}

// Runs `content` with the reference and with the fast `variant`, and
// expects the same record from both.
void ExpectSameBehaviour(const TempDir& dir, const std::string& content, const RunSetup& setup,
                         const char* variant) {
    std::string input = dir.Write("input.eml", content);
    RunRecord reference = RunOnce(dir, input, setup, nullptr);
    RunRecord fast = RunOnce(dir, input, setup, variant);
    ASSERT_EQ(fast.calls, reference.calls);
    ASSERT_EQ(fast.pumps.size(), reference.pumps.size());
    for (std::size_t i = 0; i < fast.pumps.size(); ++i) {
        SCOPED_TRACE("pump " + std::to_string(i + 1));
        ASSERT_EQ(fast.pumps[i].input_position, reference.pumps[i].input_position);
        ASSERT_EQ(fast.pumps[i].output_bytes, reference.pumps[i].output_bytes);
        ASSERT_TRUE(fast.pumps[i] == reference.pumps[i]);
    }
    ASSERT_EQ(fast.files, reference.files);
    ASSERT_EQ(fast.end_state, reference.end_state);
}

// Each test runs once per fast variant; one this processor cannot run (or
// that is not built for it) is skipped, and says so.
class DecoderDifferential : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        bool runs = UseFastDecoderVariant(GetParam());
        UseFastDecoderVariant("best");
        if (!runs) GTEST_SKIP() << "this processor does not run the " << GetParam() << " variant";
    }
    void ExpectSame(const TempDir& dir, const std::string& content, const RunSetup& setup) {
        ExpectSameBehaviour(dir, content, setup, GetParam());
    }
    template <std::size_t kInputs, std::size_t kOutputs>
    void RandomRuns(std::uint64_t seeds, const std::size_t (&input_blocks)[kInputs],
                    const std::size_t (&output_blocks)[kOutputs], bool workers);
};

// Random messages: header lines, signature lines and bodies of every kind of
// byte the decoder treats differently.
class MessageMaker {
  public:
    explicit MessageMaker(std::uint64_t seed) : rng_(seed) {}

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

    std::string Message() {
        std::string text;
        int parts = 1 + static_cast<int>(Below(4));
        for (int part = 0; part < parts; ++part) {
            int headers = static_cast<int>(Below(4));
            for (int i = 0; i < headers; ++i) text += HeaderLine();
            text += SignatureTable[Below(kPartTypeCount)].prefix;
            text += Body();
        }
        if (Chance(0.5)) text += "\r\n--boundary--\r\n";
        return text;
    }

  private:
    std::string HeaderLine() {
        static const char* const kLines[] = {
            "Content-Type: image/jpeg; name=\"photo.jpg\"",
            "Content-Type: application/x.zip; name=\"a b c.jpg\"",
            "Content-Disposition: attachment; filename=\"holidaypicture.gif\"",
            "Content-Transfer-Encoding: base64",
            "name=",
            "From: someone who writes a rather long header line that is read in several pieces",
            "--boundary",
            "",
        };
        return std::string(Pick(kLines)) + (Chance(0.8) ? "\r\n" : "\n");
    }

    // A body in one of several styles: clean lines (the common case), or
    // lines with a given share of every other kind of byte.
    std::string Body() {
        static const double kNoise[] = {0.0, 0.0, 0.001, 0.01, 0.05, 0.2, 0.6};
        static const std::size_t kLineLengths[] = {76, 76, 64, 72, 4, 1, 57, 200};
        double noise = Pick(kNoise);
        std::size_t line_length = Pick(kLineLengths);
        bool crlf = Chance(0.7);
        std::size_t length = Below(Chance(0.2) ? 20 : Chance(0.5) ? 600 : 5000);
        std::string body;
        std::size_t column = 0;
        while (body.size() < length) {
            if (noise > 0 && Chance(noise)) {
                body += NoiseByte();
            } else {
                char c = kAlphabet[Below(64)];
                if (Chance(noise)) c = static_cast<char>(c | 0x80);
                body += c;
            }
            if (++column == line_length) {
                body += crlf ? "\r\n" : "\n";
                column = 0;
            }
        }
        if (Chance(0.6)) body += Terminator();
        return body;
    }

    std::string NoiseByte() {
        switch (Below(5)) {
            case 0:
                return "=";
            case 1: {  // skipped: control codes and their high-bit forms
                static const unsigned char kSkipped[] = {0x00, 0x09, 0x0A, 0x0D, 0x1F,
                                                         0x7F, 0x80, 0x8D, 0x9F, 0xFF};
                return std::string(1, static_cast<char>(Pick(kSkipped)));
            }
            case 2:  // a pad or an alphabet byte with the high bit set
                return std::string(
                    1, static_cast<char>(Chance(0.3) ? 0xBD : kAlphabet[Below(64)] | 0x80));
            case 3:
                return Chance(0.5) ? "\r\n" : "\t";
            default:
                return Chance(0.9) ? "=" : Terminator();
        }
    }

    std::string Terminator() {
        static const char kTerminators[] = {' ', '-', '.',    '!',    '@',
                                            '*', '"', '\xA0', '\xAD', '\xDF'};
        return std::string(1, Pick(kTerminators));
    }

    std::mt19937_64 rng_;
};

// Random messages read and written in blocks picked from the two lists,
// with the counters, aborts, cancels and rules picked too. With `workers`
// every block goes through the reader and writer threads and the block
// workers, and a front end watches the parts' files now and then.
template <std::size_t kInputs, std::size_t kOutputs>
void DecoderDifferential::RandomRuns(std::uint64_t seeds,
                                     const std::size_t (&input_blocks)[kInputs],
                                     const std::size_t (&output_blocks)[kOutputs], bool workers) {
    TempDir dir;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MessageMaker maker(seed);
        std::string message = maker.Message();
        RunSetup setup;
        setup.input_block = maker.Pick(input_blocks);
        setup.output_block = maker.Pick(output_blocks);
        // Cut the message just before, at or after a block end now and then.
        if (setup.input_block > 0 && maker.Chance(0.4)) {
            std::size_t blocks = 1 + maker.Below(8);
            std::size_t cut = setup.input_block * blocks + maker.Below(5);
            cut = cut >= 2 ? cut - 2 : 0;
            if (cut < message.size()) message.resize(cut);
        }
        std::uint64_t step = message.size() / 302;
        if (maker.Chance(0.2))
            setup.initial_char_count = static_cast<std::uint32_t>(maker.Below(2 * step + 3));
        if (maker.Chance(0.1)) setup.abort_at_pump = 1 + static_cast<int>(maker.Below(40));
        if (maker.Chance(0.05)) setup.cancel_part = 1 + static_cast<int>(maker.Below(3));
        setup.discard = maker.Chance(0.05);
        // Small blocks go through the reader and writer threads now and then
        // too (normal blocks always do), so that they meet every block end.
        setup.overlap_every_block = workers || maker.Chance(0.1);
        setup.watch = workers && maker.Chance(0.4);
        setup.watch_prefix = setup.watch && seed % 2 == 0;
        if (maker.Chance(0.3)) setup.rules = kMailRules;
        // (Not drawn from the maker: the seeds keep their messages and setups.)
        setup.progress_only_calls = seed % 3 == 1;
        ExpectSame(dir, message, setup);
        if (HasFatalFailure()) return;
    }
}

TEST_P(DecoderDifferential, RandomMessagesAtRandomBlockEnds) {
    static const std::size_t kInputBlocks[] = {1,  2,  3,   5,   8,   13,  31,  32,   33,   47, 64,
                                               65, 96, 127, 128, 129, 200, 256, 1000, 4096, 0};
    static const std::size_t kOutputBlocks[] = {1, 2, 3, 4, 7, 24, 31, 32, 33, 48, 100, 4096, 0};
    RandomRuns(3000, kInputBlocks, kOutputBlocks, false);
}

// The block workers (the AVX-512 and AVX2 variants hand a large body's
// blocks to them) with tiny blocks, so that block ends fall at every place
// of a group, a line end, a host call and a body's end, with aborts, small
// progress units, output buffers flushed every few bytes and a front end
// that reads the files while they are made.
TEST_P(DecoderDifferential, BlockWorkersAtEveryBlockEnd) {
    static const std::size_t kInputBlocks[] = {3, 8, 31, 32, 33, 64, 65, 127, 256};
    static const std::size_t kOutputBlocks[] = {1, 3, 7, 32, 48, 100, 4096, 0};
    std::uint64_t blocks_before = BlocksDecodedByWorkers();
    RandomRuns(300, kInputBlocks, kOutputBlocks, true);
    // The variants without a bulk form keep every block on the engine's thread.
    std::string variant = GetParam();
    if (variant == "avx512vbmi" || variant == "avx2") {
        EXPECT_GT(BlocksDecodedByWorkers() - blocks_before, 10000u);
    }
}

// Every byte value at every place of the first vector widths of a body,
// with the bits aligned and not, so each lane meets each kind of byte.
TEST_P(DecoderDifferential, EveryByteAtEveryLane) {
    TempDir dir;
    for (int offset = 0; offset < 2; ++offset) {
        for (int lane = 0; lane < 36; ++lane) {
            for (int byte = 0; byte < 256; ++byte) {
                SCOPED_TRACE("offset " + std::to_string(offset) + " lane " + std::to_string(lane) +
                             " byte " + std::to_string(byte));
                std::string body = "/9j/" + std::string(offset, 'Q');
                for (int i = 0; i < 36; ++i) body += kAlphabet[(i * 7 + lane) % 64];
                body[4 + offset + lane] = static_cast<char>(byte);
                body += "QUJDRA==QUJD\r\n--b";
                ExpectSame(dir, body, RunSetup{});
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Under the mail rules a pad, a blank or a terminator ends the body in its
// own way: each byte after each of them, in several lanes, with the bits
// aligned and not.
TEST_P(DecoderDifferential, MailRuleEndsBeforeEveryByte) {
    static const char* const kEnds[] = {"QUJDRA==", "QUJDRQ=", "QUJD ", "QUJDR \t", "QUJD-"};
    TempDir dir;
    RunSetup setup;
    setup.rules = kMailRules;
    for (const char* end : kEnds) {
        for (int lane : {0, 5, 18, 31}) {
            for (int byte = 0; byte < 256; ++byte) {
                SCOPED_TRACE(std::string(end) + " lane " + std::to_string(lane) + " byte " +
                             std::to_string(byte));
                std::string body = "/9j/";
                for (int i = 0; i < 40; ++i) body += kAlphabet[(i * 7 + lane) % 64];
                body.insert(4 + lane, std::string(end) + static_cast<char>(byte));
                body += "==QUJD\r\n \r\n--b\r\n\r\n/9j/QUJDRA==QUJD";
                ExpectSame(dir, body, setup);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Large bodies cross the normal 1 MiB input blocks and output flushes.
TEST_P(DecoderDifferential, BodiesAcrossFullSizeBlocks) {
    TempDir dir;
    std::mt19937_64 rng(7);
    for (std::size_t size :
         {std::size_t{1} << 20, (std::size_t{3} << 20) - 1, (std::size_t{3} << 20) + 77}) {
        SCOPED_TRACE(size);
        std::string body = "Content-Type: image/jpeg; name=\"big.jpg\"\r\n\r\n/9j/";
        std::size_t column = 4;
        while (body.size() < size) {
            body += kAlphabet[rng() % 64];
            if (rng() % 50000 == 0) body += "=";
            if (++column == 76) {
                body += "\r\n";
                column = 0;
            }
        }
        body += "\r\n--boundary--\r\n";
        ExpectSame(dir, body, RunSetup{});
        if (HasFatalFailure()) return;
    }
}

// A large body cut short mid-way by an abort, by its input shrinking or
// being replaced under its name: the block workers end it as the simple
// decoder does, at the same host call, and leave no file behind.
TEST(BlockWorkers, AnAbortAndAChangedInputEndTheBodyAsTheSimpleDecoderDoes) {
    if (!UseFastDecoderVariant("avx2")) GTEST_SKIP() << "the block workers need AVX2";
    UseFastDecoderVariant("best");
    TempDir dir;
    std::mt19937_64 rng(11);
    std::string message = "Content-Type: image/jpeg; name=\"big.jpg\"\r\n\r\n/9j/";
    std::size_t column = 4;
    while (message.size() < (std::size_t{6} << 20)) {
        message += kAlphabet[rng() % 64];
        if (++column == 76) {
            message += "\r\n";
            column = 0;
        }
    }
    message += "\r\n--boundary--\r\n";
    std::string input = dir.path() + "input.eml";
    struct Case {
        const char* label;
        bool abort;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"abort", true, [] {}},
        {"input cut short", false, [&input] { std::filesystem::resize_file(input, 3 << 20); }},
        {"input replaced", false,
         [&dir, &input, &message] {
             std::filesystem::rename(dir.Write("other.eml", message), input);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunSetup setup;
        // About a third into the body's 80,000 pumps.
        (c.abort ? setup.abort_at_pump : setup.act_at_pump) = 25000;
        setup.act = c.act;
        dir.Write("input.eml", message);
        RunRecord reference = RunOnce(dir, input, setup, nullptr);
        dir.Write("input.eml", message);
        std::uint64_t blocks_before = BlocksDecodedByWorkers();
        RunRecord fast = RunOnce(dir, input, setup, "best");
        EXPECT_GT(BlocksDecodedByWorkers() - blocks_before, 0u);
        EXPECT_EQ(fast.calls, reference.calls);
        EXPECT_EQ(fast.pumps.size(), reference.pumps.size());
        EXPECT_TRUE(fast.pumps == reference.pumps);
        EXPECT_TRUE(fast.files.empty());
        EXPECT_EQ(fast.files, reference.files);
        EXPECT_EQ(fast.end_state, reference.end_state);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, DecoderDifferential,
                         ::testing::Values("avx512vbmi", "avx2", "ssse3", "portable"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
