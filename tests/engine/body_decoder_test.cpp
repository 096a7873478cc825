/*
 * Checks the base64 body decoder on its own, without the scanner that runs before it. The decoder
 * takes no arguments: its input, output, counters and end flags are in the shared app, so every
 * run starts with a reset, opens input and output, and only then decodes. The table test commits
 * the output and compares the file's bytes. The two progress tests discard the output and look at
 * the recorded host calls and the counters instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

struct Decoded {
    std::string bytes;
    std::uint64_t position_after;  // where the next scan would start
    bool part_decoded;
    bool stop;
};

// Decodes one body from `text` as the scanner would hand it over: input at
// the body's start, output open.
Decoded DecodeBody(const std::string& text) {
    recording_host::Reset();
    TempDir dir;
    std::string input = dir.Write("in.txt", text);
    // An ASSERT_ macro needs a function that returns void, so a failed open here is recorded and
    // the decode still runs.
    EXPECT_TRUE(InputOpen(app.input, input.c_str()));
    EXPECT_TRUE(OutputCreate(app.output, (dir.path() + "out.bin").c_str(), false, true));
    app.bits_ready = 0;
    DecodeBase64Body();
    Decoded result{};
    // Taken while the input is still open; the terminator counts as read, so "QUJD-" gives 5.
    result.position_after = InputTell(app.input);
    result.part_decoded = app.part_decoded;
    result.stop = app.stop;
    EXPECT_TRUE(OutputCommit(app.output,
                             OutputRules{true, false, 0, 0, false, 0, 0, nullptr, 0, false},
                             app.output_memory));
    InputClose(app.input);
    result.bytes = dir.Read("out.bin");
    return result;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte from 0x80 up does not become a negative index into the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct BodyCase {
    const char* name;
    std::string text;
    const char* expected_hex;
    std::uint64_t position_after;
    bool part_decoded;  // ended on a terminator (else at the end of the input)
};

// In the row where the pad does not realign, the second QUJD comes out as if four zero bits stood
// before it: 0000 0100, 0001 0100, 0010 0100 give 04 14 24, and the last four bits, 0011, are
// never written.
const BodyCase kBodyCases[] = {
    {"three bytes", "QUJD-", "41 42 43", 5, true},
    {"pad drops two bits", "QUI=-", "41 42", 5, true},
    {"two pads", "QQ==-", "41", 5, true},
    {"pad does not realign", "QQ==QUJD-", "41 04 14 24", 9, true},
    {"space ends the part", "QU JD", "41", 3, true},
    {"CR LF and tabs skipped", "QU\r\nJ\tD\r\n-", "41 42 43", 10, true},
    {"high bit ignored", "\xD1U\xCA\xC4\xBD-", "41 42 43", 6, true},
    {"control bytes skipped",
     std::string("Q\x00U\x7FJ\x9F"
                 "D\xFF-",
                 9),
     "41 42 43", 9, true},
    {"boundary ends at first hyphen", "QUJD\r\n--b\r\n", "41 42 43", 7, true},
    {"end of input without terminator", "QUJDQQ", "41 42 43 41", 6, false},
    {"only skipped bytes", "\r\n\t", "", 3, false},
    {"terminator first", "*QUJD", "", 1, true},
};

TEST(BodyDecoder, DecodesTableOfBodies) {
    for (const auto& c : kBodyCases) {
        SCOPED_TRACE(c.name);
        Decoded d = DecodeBody(c.text);
        EXPECT_EQ(Hex(d.bytes), c.expected_hex);
        EXPECT_EQ(d.position_after, c.position_after);
        EXPECT_EQ(d.part_decoded, c.part_decoded);
        EXPECT_EQ(d.stop, !c.part_decoded);
    }
}

TEST(BodyDecoder, PumpsEveryHundredCharactersAndAdvancesPerStep) {
    // 1000 alphabet characters then a terminator; counting starts with the
    // character read after the first one.
    std::string body(1000, 'A');
    recording_host::Reset();
    recording_host::RecordEveryProgressCall(true);
    TempDir dir;
    std::string input = dir.Write("in.txt", body + "-");
    ASSERT_TRUE(InputOpen(app.input, input.c_str()));
    ASSERT_TRUE(OutputCreate(app.output, (dir.path() + "o").c_str(), true, false));
    app.progress_step = 3;
    // Close enough to the cap that the sixth advance already shows it, which leaves the later ones
    // to prove that it holds.
    app.progress = 290;
    DecodeBase64Body();
    InputClose(app.input);
    OutputDiscard(app.output);

    auto pumps = recording_host::CallsOf("pump");
    ASSERT_EQ(pumps.size(), 10u);  // after 100, 200, ... 1000 counted characters
    auto advances = recording_host::CallsOf("repaint");
    // Stops the test on a mismatch, since the lines below index into this list.
    ASSERT_EQ(advances.size(), 333u);  // 1000 counted characters / 3
    EXPECT_EQ(advances[0].progress, 291);
    EXPECT_EQ(advances[5].progress, kFullProgress);
    EXPECT_EQ(advances.back().progress, kFullProgress);  // capped, still repainted
    // 333 steps of 3 use up 999 of the 1000 counted characters.
    EXPECT_EQ(app.char_count, 1u);                       // carried to the next part
    EXPECT_FALSE(advances[0].erase);
}

// Sets neither the step nor the progress, so it relies on the reset leaving both at zero.
TEST(BodyDecoder, ZeroStepNeverAdvances) {
    recording_host::Reset();
    TempDir dir;
    std::string input = dir.Write("in.txt", std::string(700, 'A'));
    ASSERT_TRUE(InputOpen(app.input, input.c_str()));
    ASSERT_TRUE(OutputCreate(app.output, "", true, false));
    DecodeBase64Body();
    InputClose(app.input);
    OutputDiscard(app.output);
    EXPECT_EQ(recording_host::AdvanceCount(), 0);
    // The first character is not counted, so 699 others and the read that meets the end make 700.
    EXPECT_EQ(recording_host::PumpCount(), 7);  // 700 counted characters, the end included
    EXPECT_EQ(app.progress, 0);
}

}  // namespace
