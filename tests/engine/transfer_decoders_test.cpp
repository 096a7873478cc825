/*
 * Checks the quoted-printable, uuencode, yEnc and begin-base64 line decoders and the search for
 * dashes at a line start against fixed tables, round trips and random input. Whole feeds a
 * complete body to a decoder through its call table; the block tables compare both the decoded
 * bytes and a textual trace of the decoder's state. The quoted-printable line forms are measured
 * against QpDecode, which serves as their reference. At the end SplitBodies collects the same
 * tables again, and ExpectSameInAnySplit feeds each body cut into pieces, which must give what
 * whole lines gave. A case added to a body table is therefore tested under splitting too.
 */
#include "transfer_decoders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "line_pieces.h"
#include "qp_lines.h"
#include "transfer_encoders.h"
#include "transfer_traces.h"

namespace {

using namespace std::string_literals;

// References, not copies: the tests go through the same call tables that transfer_decode_tool
// uses.
const TransferCalls<QpState>& kQp = kQpCalls;
const TransferCalls<UuState>& kUu = kUuCalls;
const TransferCalls<YencState>& kYenc = kYencCalls;

// State is deduced from the call table, so a table cannot be paired with another decoder's state.
template <typename State, typename Observe>
FeedResult Whole(const TransferCalls<State>& calls, const std::string& body, Observe observe) {
    // A new state for each call keeps one case from seeing what an earlier body left behind. Tests
    // that look at the state afterwards call FeedWholeLines themselves.
    State state;
    return FeedWholeLines(calls, state, body, observe);
}

std::string QpWhole(const std::string& body) {
    return Whole(kQp, body, ObserveNothing).output;
}

// ---------------------------------------------------------------- quoted-printable

struct QpCase {
    std::string encoded;
    std::string decoded;
};

// The expected bytes are what Python's email package gives for the body
// (binascii.a2b_qp), but where marked.
const QpCase kQpCases[] = {
    {"plain text\n", "plain text\n"},
    {"soft=\nbreak", "softbreak"},
    {"soft=\r\nbreak=\r\r\nend", "softbreakend"},
    {"a=3D=3db", "a==b"},
    {"=C3=A9t=c3=a9\r\n", "\xc3\xa9t\xc3\xa9\r\n"},
    {"a==b", "a=b"},
    {"===41", "=A"},
    {"bad=ZZ=4g=", "bad=ZZ=4g"},  // bad hex kept; a `=` ending the body dropped
    {"x=4", "x=4"},
    {"x=4\ny", "x=4\ny"},
    {"=4=41", "=4A"},
    {"= x", "= x"},
    {"a=\tz", "a=\tz"},
    {"trail  \r\nx \t\n", "trail  \r\nx \t\n"},  // trailing blanks stay
    {"cr\rline\r\r\nend", "cr\rline\r\r\nend"},  // hard line ends as written
    {"=\n=\n", ""},
    // Blanks between `=` and the line end still make a soft break (Python
    // keeps "= \t\n" as it is).
    {"soft= \t\nnext", "softnext"},
    {"soft=  ", "soft"},
    // More blanks than the decoder holds: the `=` is kept, like the text.
    {"=" + std::string(50, ' ') + "\nz", "=" + std::string(50, ' ') + "\nz"},
    // A soft break at a lone CR joins the lines (Python drops the next line up to its LF).
    {"a=\rb", "ab"},
    {"\n\n", "\n\n"},
};

TEST(QuotedPrintable, DecodesLikeMailReaders) {
    for (const QpCase& c : kQpCases) {
        // PrintToString escapes control bytes, so cases that differ only in CR, LF or tab can be
        // told apart in a failure message.
        SCOPED_TRACE(testing::PrintToString(c.encoded));
        EXPECT_EQ(QpWhole(c.encoded), c.decoded);
    }
}

// The whole-line forms of the quoted-printable body loop against QpDecode
// from a clear state: where a form takes a line, its bytes are QpDecode's
// and QpDecode holds nothing after it; a line of the common shape (=XX
// escapes, a soft break) is taken. Escapes fall at every place of a
// 64-byte block, digits of both cases, `==`, a `=` that starts nothing.
class QpLineForm : public ::testing::TestWithParam<const char*> {
  protected:
    // Runs after a skipped or failed body as well, so the form chosen for one parameter does not
    // stay selected for the tests that follow.
    void TearDown() override { UseQpLineVariant("best"); }
};

TEST_P(QpLineForm, DecodesAsQpDecodeDoes) {
    if (!UseQpLineVariant(GetParam())) GTEST_SKIP() << "this processor cannot run " << GetParam();
    // The fixed seed gives each form the same lines, and a failure comes back on the next run of
    // the same build.
    std::mt19937_64 rng(11);
    // Pieces may join into new escapes: "=" followed by "7" and "F" makes the valid "=7F", while
    // "=G1" stays bad however it is followed.
    const std::string pieces[] = {"=3D", "=3d", "=C3", "=a9", "=Fe", "==", "=",  "=4",        "=G1",
                                  "x",   "ab",  " ",   "\t",  "7",   "F",  "=0", "plain text"};
    const LineEnd ends[] = {LineEnd::kLf, LineEnd::kCrLf, LineEnd::kNone};
    int common_taken = 0;
    int common = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        bool common_shape = rng() % 2 == 0;
        // The target is 0 to 199, so empty lines occur. The loop adds whole pieces, so the text
        // can end a few bytes past the target.
        std::size_t target = rng() % 200;
        while (text.size() < target) {
            if (common_shape) {
                // One time in four an escape, whose first digit may be of either case; otherwise a
                // run of one to five equal lower-case letters.
                text += rng() % 4 == 0
                            ? "=" + std::string(1, "0123456789ABCDEFabcdef"[rng() % 22]) +
                                  std::string(1, "0123456789ABCDEF"[rng() % 16])
                            : std::string(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
            } else {
                text += pieces[rng() % std::size(pieces)];
            }
        }
        // In a third of the lines a final `=` is added: a soft break where a line end follows, an
        // unfinished escape where none does.
        if (rng() % 3 == 0) text += "=";
        LineEnd end = ends[rng() % std::size(ends)];
        SCOPED_TRACE(testing::PrintToString(text) + " end " + LineEndBytes(end));
        std::string written_end = LineEndBytes(end);
        // The line in a buffer with room past it, as the input's has.
        std::string input =
            text + (end == LineEnd::kNone ? "\n" : written_end) + std::string(64, 'Z');
        const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
        // The 16 bytes past QpLineRoom are a guard filled with 0xEE; a form that writes beyond the
        // room it asked for changes them.
        std::vector<unsigned char> out(QpLineRoom(text.size()) + 16, 0xEE);
        std::size_t written = 0;
        std::size_t text_bytes = 0;
        // For LineEnd::kNone the form gets a null line end although a "\n" stands in the buffer,
        // so it must not act on that byte.
        bool taken =
            DecodeQpLine(bytes, text.size(), end == LineEnd::kNone ? nullptr : bytes + text.size(),
                         written_end.size(), out.data(), written, text_bytes);
        // True for text without any `=`, or whose first `=` is its last byte: in "abc=" find gives
        // 3 and the size is 4. Such lines need not be taken. Empty text is settled by the first
        // test, so back() is not called on it.
        bool soft_only = text.find('=') == std::string::npos ||
                         (text.back() == '=' && text.find('=') == text.size() - 1);
        // Counts the lines a form must take. Other lines may be declined, but are still compared
        // when they are taken.
        if (common_shape && end != LineEnd::kNone && text.find("==") == std::string::npos &&
            !soft_only) {
            ++common;
            if (taken) ++common_taken;
        }
        // Checked before declined lines are skipped, so a form may not spill past its room even
        // when it gives a line up.
        for (std::size_t i = QpLineRoom(text.size()); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        if (!taken) continue;
        QpState state;
        QpReset(state);
        std::vector<char> expected(TransferOutputRoom(text.size()) + kTransferOutputSlack);
        // The text goes in without its line end first, so that its byte count is known apart. For
        // "ab=3D" and LF this call gives 3 bytes and the next one adds the line end, 4 in all.
        std::size_t expected_text =
            QpDecode(state, text.data(), text.size(), LineEnd::kNone, expected.data());
        std::size_t expected_all =
            expected_text + (end == LineEnd::kNone
                                 ? 0
                                 : QpDecode(state, "", 0, end, expected.data() + expected_text));
        // DecodeQpLine is given no state to carry anything over in, so it has to decline a line
        // after which QpDecode still holds bytes, such as one that stops after `=` with no line
        // end.
        EXPECT_EQ(state.held_length, 0);
        ASSERT_EQ(text_bytes, expected_text);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(out.data()), written),
                  std::string(expected.data(), expected_all));
    }
    // Without this a form that declines every line would pass, because declined lines skip the
    // comparison.
    EXPECT_EQ(common_taken, common);
}

// One test per form, with the form's name in the test's name; a form the processor lacks shows up
// as skipped, not as passed.
INSTANTIATE_TEST_SUITE_P(Forms, QpLineForm, ::testing::Values("avx512", "sse2", "portable"),
                         [](const auto& info) { return std::string(info.param); });

TEST(QuotedPrintable, RoundTripsEveryByte) {
    std::string data;
    // CR and LF are left out because they would act as line ends; the other 254 values stand in
    // one line.
    for (int i = 0; i < 256; ++i)
        if (i != '\n' && i != '\r') data += static_cast<char>(i);
    // Adds a blank and a tab before line ends, which must survive the trip, and a line far beyond
    // the 76 characters quoted-printable allows.
    data += "\nsecond line with trailing blank \nand tab\t\n" + std::string(300, 'x') + "\n";
    EXPECT_EQ(QpWhole(QpEncode(data)), data);
}

// ---------------------------------------------------------------- uuencode

struct BlockCase {
    const char* what;
    std::string body;
    std::string decoded;
    // One entry for each line fed and one more at the end of the body. For uuencode the fields are
    // name, mode in decimal (0644 is 420), bytes decoded so far and corrupt lines skipped; for
    // yEnc name, bytes and CRC, then the mismatches found.
    std::string trace;
};

// N is deduced from the array, so a new case in a table is run without a count to keep up to date.
template <typename State, typename Observe, std::size_t N>
void ExpectBlockCases(const TransferCalls<State>& calls, const BlockCase (&cases)[N],
                      Observe observe) {
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        FeedResult result = Whole(calls, c.body, observe);
        EXPECT_EQ(result.output, c.decoded);
        EXPECT_EQ(result.trace, c.trace);
    }
}

// `#` is 35 - 32 = 3 bytes. `0V%T` gives the values 16, 54, 5 and 52, whose 24 bits are 0x43 0x61
// 0x74. This string must stay above the table that uses it, as globals in a file are initialised
// from top to bottom.
const std::string kCatLine = "#0V%T\n";  // "Cat"
// A begin line still traces as "seeking": the block counts as open only once the next line bears
// it out, which is how "begin 2 things here" is told from a real one. In "$     0" the length is 4
// and the second group is cut off after " 0"; its missing characters count as zero, giving 0 0 0
// 1. The `v` of "#0v%t" lies outside the alphabet, so the line adds no bytes and the last field
// goes from 0 to 1.
const BlockCase kUuCases[] = {
    {"standard block", "begin 644 cat.txt\n" + kCatLine + "`\nend\n", "Cat",
     "seeking in(cat.txt,420,3,0) in(cat.txt,420,3,0) ended(cat.txt,420,3,0) "
     "ended(cat.txt,420,3,0) "},
    {"text before and after, name with blanks",
     "Hello,\nbegin 0755 my file.bin\n" + kCatLine + "end\nbye\n", "Cat",
     "seeking seeking in(my file.bin,493,3,0) ended(my file.bin,493,3,0) "
     "ended(my file.bin,493,3,0) ended(my file.bin,493,3,0) "},
    {"backquote and blank forms of zero", "begin 644 z\n$`````0``\n$     0  \nend\n",
     "\0\0\0\1\0\0\0\1"s, "seeking in(z,420,4,0) in(z,420,8,0) ended(z,420,8,0) ended(z,420,8,0) "},
    {"short last line: trailing zero characters eaten", "begin 644 z\n$     0\nend\n", "\0\0\0\1"s,
     "seeking in(z,420,4,0) ended(z,420,4,0) ended(z,420,4,0) "},
    {"trailing garbage after the data ignored", "begin 644 c\n#0V%Tjunk here\nend\n", "Cat",
     "seeking in(c,420,3,0) ended(c,420,3,0) ended(c,420,3,0) "},
    {"end with blanks around it, CR LF lines", "begin 644 c\r\n#0V%T\r\n end \r\n", "Cat",
     "seeking in(c,420,3,0) ended(c,420,3,0) ended(c,420,3,0) "},
    {"missing end: an empty line cuts the block", "begin 644 c\n" + kCatLine + "\nmore text\n",
     "Cat", "seeking in(c,420,3,0) cut(c,420,3,0) cut(c,420,3,0) cut(c,420,3,0) "},
    {"missing end at the body's end", "begin 644 c\n#0V%T", "Cat",
     "seeking seeking cut(c,420,3,0) "},
    {"a corrupt line is skipped and counted",
     "begin 644 c\n" + kCatLine + "#0v%t\n" + kCatLine + "end\n", "CatCat",
     "seeking in(c,420,3,0) in(c,420,3,1) in(c,420,6,1) ended(c,420,6,1) "
     "ended(c,420,6,1) "},
    {"a begin line in prose starts no block",
     "begin 2 things here\nand then some\nbegin 644 c\n" + kCatLine + "end\n", "Cat",
     "seeking seeking seeking in(c,420,3,0) ended(c,420,3,0) "
     "ended(c,420,3,0) "},
    {"not begin lines", "begin  644 x\nbegin 8 x\nbeginx 644 x\nbegin 644x\n" + kCatLine, "",
     "seeking seeking seeking seeking seeking seeking "},
    {"a begin line right after a false one", "begin 1 a\nbegin 644 c\n" + kCatLine + "end\n", "Cat",
     "seeking seeking in(c,420,3,0) ended(c,420,3,0) ended(c,420,3,0) "},
    {"begin straight followed by end: an empty block", "begin 644 e\nend\n", "",
     "seeking ended(e,420,0,0) ended(e,420,0,0) "},
    {"begin without a name", "begin 644\n" + kCatLine + "end\n", "Cat",
     "seeking in(,420,3,0) ended(,420,3,0) ended(,420,3,0) "},
};

TEST(Uudecode, Blocks) {
    ExpectBlockCases(kUu, kUuCases, ObserveUu);
}

TEST(Uudecode, RoundTripsEveryByteAndTheLongestName) {
    std::string data;
    // 7 has no factor in common with 256, so any 256 steps in a row pass through all byte values;
    // 1000 steps do so more than three times.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    // Ten characters more than the name field holds, to force the cut.
    std::string name(kTransferNameCapacity + 10, 'n');
    UuState state;
    FeedResult result = FeedWholeLines(kUu, state, UuEncode(data, name.c_str()), ObserveNothing);
    EXPECT_EQ(result.output, data);
    EXPECT_EQ(state.phase, BlockPhase::kEnded);
    // The capacity includes the closing NUL, so one character less than it is kept.
    EXPECT_EQ(std::string(state.name), name.substr(0, kTransferNameCapacity - 1));
    EXPECT_TRUE(state.name_truncated);
}

// ---------------------------------------------------------------- yEnc

std::string AllBytes() {
    std::string data;
    // 768 bytes, so the encoded data spans several lines of 128.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
    return data;
}

// Eight lower-case digits with leading zeros, as the CRC fields of a =yend line are written here:
// 0x1f becomes "0000001f".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

TEST(Yenc, CrcIsTheCommonCrc32) {
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(YencCrcUpdate(0, "123456789", 9), 0xCBF43926u);
    // A result can be passed back in as the start of the next call, with 0 for a fresh CRC; data
    // that arrives in pieces depends on this.
    EXPECT_EQ(YencCrcUpdate(YencCrcUpdate(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(Yenc, RoundTripsEveryByteWithItsChecks) {
    std::string data = AllBytes();
    YencState state;
    FeedResult result = FeedWholeLines(
        kYenc, state, "text\n" + YencEncode(data, " my file.bin") + "after\n", ObserveNothing);
    EXPECT_EQ(result.output, data);
    EXPECT_EQ(state.phase, BlockPhase::kEnded);
    // The blank in front of the name belongs to it and is kept.
    EXPECT_EQ(std::string(state.name), " my file.bin");
    EXPECT_EQ(state.size, data.size());
    EXPECT_EQ(state.line_length, 128u);
    EXPECT_TRUE(state.has_end_crc);
    EXPECT_FALSE(state.size_mismatch);
    EXPECT_FALSE(state.crc_mismatch);
}

// Seven bytes, so this part covers bytes 1 to 7 of the file and kPart2, with six, bytes 8 to 13.
const std::string kPart1 = "Hello, ";
const std::string kPart2 = "world!";
const std::uint32_t kWholeCrc = YencCrcUpdate(0, "Hello, world!", 13);
// `begin` counts from 1 and the end written is inclusive: 8 with six bytes gives 8 + 6 - 1 = 13.
// The total, file size and whole-file CRC are fixed, so this suits only pieces of "Hello, world!".
std::string YencPart(int part, std::size_t begin, const std::string& data) {
    return "=ybegin part=" + std::to_string(part) + " total=2 line=128 size=13 name=hw.txt\n" +
           "=ypart begin=" + std::to_string(begin) +
           " end=" + std::to_string(begin + data.size() - 1) + "\n" + YencEncodeLines(data) +
           "=yend size=" + std::to_string(data.size()) + " part=" + std::to_string(part) +
           " pcrc32=" + Hex(YencCrcUpdate(0, data.data(), data.size())) +
           " crc32=" + Hex(kWholeCrc) + "\n";
}

// A data byte is the character less 42, and less 64 more after `=`: `k` is 107 - 42 = 65, "A";
// `=J` is 74 - 64 - 42 = -32, which wraps to 0xE0. When a second =ybegin cuts a block, count and
// CRC start over: block b ends with 1 byte and 3554254475, the same CRC as the other one-byte "A"
// case, while the output runs on across both blocks.
const BlockCase kYencCases[] = {
    {"an escape at the line end", "=ybegin line=128 size=2 name=x\nk=J\n=yend size=2\n", "A\xE0",
     "in in ended(x,2,145854147) ended(x,2,145854147) "},
    {"a lone = at a line end escapes nothing",
     "=ybegin line=128 size=2 name=x\nk=\nk\n=yend size=2\n", "AA",
     "in in in ended(x,2,2841648573) ended(x,2,2841648573) "},
    {"a line starting with an escape", "=ybegin size=1 name=x\n=}\n=yend\n", "\x13",
     "in in ended(x,1,1455205971) ended(x,1,1455205971) "},
    {"size and CRC mismatches reported",
     "=ybegin line=128 size=3 name=x\nkk\n=yend size=3 crc32=12345678\n", "AA",
     "in in ended(x,2,2841648573,size,crc) ended(x,2,2841648573,size,crc) "},
    {"the part's own CRC checks a part; the range its size", YencPart(2, 8, kPart2), kPart2,
     "in in in ended(hw.txt,6,1904515304) ended(hw.txt,6,1904515304) "},
    {"a part whose data is short of its range",
     "=ybegin part=1 line=128 size=13 name=hw.txt\n=ypart begin=1 end=7\nkk\n=yend part=1\n", "AA",
     "in in in ended(hw.txt,2,2841648573,size) ended(hw.txt,2,2841648573,size) "},
    {"no =yend: cut short", "=ybegin size=2 name=x\nkk", "AA", "in in cut(x,2,2841648573) "},
    {"a =ybegin inside a block cuts it short and starts the next",
     "=ybegin size=2 name=a\nkk\n=ybegin size=1 name=b\nk\n=yend size=1\n", "AAA",
     "in in cut(a,2,2841648573) in ended(b,1,3554254475) ended(b,1,3554254475) "},
    {"keyword lines that are not yEnc's", "=ybegin size=1 name=x\n=yfoo bar\nk\n=yend\n", "A",
     "in in in ended(x,1,3554254475) ended(x,1,3554254475) "},
    {"not begin lines", "=ybeginning\n =ybegin name=x\nk\n", "",
     "seeking seeking seeking seeking "},
};

TEST(Yenc, Blocks) {
    ExpectBlockCases(kYenc, kYencCases, ObserveYenc);
}

TEST(Yenc, PartsJoinToTheWholeFilesCrc) {
    // One state serves both parts, so the second also shows that an ended block does not disturb
    // the next body.
    YencState state;
    std::uint32_t crc = 0;
    std::string joined;
    for (const std::string& part : {YencPart(1, 1, kPart1), YencPart(2, 8, kPart2)}) {
        FeedResult result = FeedWholeLines(kYenc, state, part, ObserveNothing);
        ASSERT_EQ(state.phase, BlockPhase::kEnded);
        EXPECT_TRUE(state.has_part && state.has_part_range && state.has_file_crc);
        EXPECT_FALSE(state.size_mismatch || state.crc_mismatch);
        // Carries the CRC over from part to part; after the last it must equal the whole-file CRC
        // that the =yend line states.
        crc = YencCrcUpdate(crc, result.output.data(), result.output.size());
        joined += result.output;
    }
    EXPECT_EQ(joined, "Hello, world!");
    EXPECT_EQ(state.file_crc, crc);
    EXPECT_EQ(state.total, 2u);
}

// ---------------------------------------------------------------- begin-base64

TEST(Base64Block, ClassifiesTheLinesOfABlock) {
    struct Line {
        const char* text;
        Base64BlockLine kind;
    };
    // The order matters, since all lines go through one state: "QQ==" is body inside a block but
    // text once "====" has closed it. A lone "==" is skipped without ending the block, and an
    // empty line does end it.
    const Line lines[] = {
        {"begin-base64", Base64BlockLine::kText},
        {"begin-base64 644 a b.png", Base64BlockLine::kBegin},
        {"iVBORw0K", Base64BlockLine::kBody},
        {"==", Base64BlockLine::kSkip},
        {"QQ==", Base64BlockLine::kBody},
        {"====  ", Base64BlockLine::kEnd},
        {"QQ==", Base64BlockLine::kText},
        {"begin-base64 600 b", Base64BlockLine::kBegin},
        {"QQ==", Base64BlockLine::kBody},
        {"", Base64BlockLine::kEnd},
        {"begin 644 uu", Base64BlockLine::kText},
    };
    Base64BlockState state;
    Base64BlockReset(state);
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        EXPECT_EQ(Base64BlockFeed(state, line.text, std::strlen(line.text), LineEnd::kLf),
                  line.kind);
    }
    // Name and mode are those of the second begin line, and 600 is read as octal. The block stays
    // marked as cut short because an empty line ended it, not "====".
    EXPECT_EQ(std::string(state.name), "b");
    EXPECT_EQ(state.mode, 0600u);
    EXPECT_TRUE(state.cut_short);
}

TEST(Base64Block, EndLineInPieces) {
    Base64BlockState state;
    Base64BlockReset(state);
    // Half a begin line is still text; the call that completes the line reports kBegin.
    ASSERT_EQ(Base64BlockFeed(state, "begin-", 6, LineEnd::kNone), Base64BlockLine::kText);
    ASSERT_EQ(Base64BlockFeed(state, "base64 644 x", 12, LineEnd::kCrLf), Base64BlockLine::kBegin);
    EXPECT_EQ(std::string(state.name), "x");
    // An empty piece without a line end is not an empty line and must not end the block.
    EXPECT_EQ(Base64BlockFeed(state, "", 0, LineEnd::kNone), Base64BlockLine::kBody);
    EXPECT_EQ(Base64BlockFeed(state, "QU", 2, LineEnd::kNone), Base64BlockLine::kBody);
    EXPECT_EQ(Base64BlockFeed(state, "Fh", 2, LineEnd::kLf), Base64BlockLine::kBody);
    EXPECT_EQ(Base64BlockFeed(state, "==", 2, LineEnd::kNone), Base64BlockLine::kSkip);
    // The same two characters with an LF would be a skipped line on their own. Together with the
    // piece before they make "====", so the decision has to rest on the whole line.
    EXPECT_EQ(Base64BlockFeed(state, "==", 2, LineEnd::kLf), Base64BlockLine::kEnd);
    EXPECT_FALSE(state.cut_short);
}

// ---------------------------------------------------------------- raw bodies

TEST(FindDashLineStart, FindsOnlyLineStarts) {
    struct Case {
        std::string data;
        bool at_line_start;
        std::size_t expected;
    };
    // The result is the offset of the first line that starts with two dashes, or the data's size
    // if there is none. In "a-b --c\n-x\n--d" the single dash at 8 is passed over for 11. A lone
    // CR also ends a line. A dash as the last byte, as in "text\n-", is reported at 5, because its
    // second dash may come with the next data.
    const Case cases[] = {
        {"--b", true, 0},     {"--b", false, 3},      {"a-b --c\n-x\n--d", true, 11},
        {"x\r--b", false, 2}, {"x\r\n--b", false, 3}, {"text\n-", false, 5},
        {"no dash", true, 7}, {"a\n- -\n", false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(FindDashLineStart(c.data.data(), c.data.size(), c.at_line_start), c.expected);
    }
}

// ---------------------------------------------------------------- any split gives the same bytes

// Every body of the tables above, and a few of each encoder's output.
std::vector<std::string> SplitBodies() {
    std::vector<std::string> bodies;
    for (const QpCase& c : kQpCases) bodies.push_back(c.encoded);
    for (const BlockCase& c : kUuCases) bodies.push_back(c.body);
    for (const BlockCase& c : kYencCases) bodies.push_back(c.body);
    // All 256 values once and then 0 to 43 again.
    std::string data = AllBytes().substr(0, 300);
    bodies.push_back(QpEncode(data + "\nline  \n"));
    bodies.push_back(UuEncode(data, "all bytes"));
    bodies.push_back(YencEncode(data, "all bytes"));
    bodies.push_back(YencPart(1, 1, kPart1));
    // The first block is closed by "====", the second cut by an empty line, so both ways out are
    // split.
    bodies.push_back("begin-base64 644 a\nQUFB\n==\n====\nbegin-base64 644 b\nQQ==\n\nx\n");
    return bodies;
}

template <typename State, typename Observe>
void ExpectSameInAnySplit(const TransferCalls<State>& calls, Observe observe) {
    std::mt19937 random(7);
    // Each decoder gets the bodies of all encodings, so input foreign to it must be split-proof as
    // well.
    for (const std::string& body : SplitBodies()) {
        SCOPED_TRACE(testing::PrintToString(body));
        State state;
        FeedResult whole = FeedWholeLines(calls, state, body, observe);
        ASSERT_TRUE(whole.within_room);
        // `cut` is told how many bytes remain and returns the length of the next piece. Each call
        // starts from a new state, and the trace is compared along with the bytes, so a state that
        // differs on the way is noticed even if the output agrees.
        auto expect_same = [&](auto cut) {
            State split_state;
            FeedResult split = FeedInPieces(calls, split_state, body, cut, observe);
            EXPECT_TRUE(split.within_room);
            EXPECT_EQ(split.output, whole.output);
            EXPECT_EQ(split.trace, whole.trace);
        };
        // Every position at once, with an empty piece before each byte.
        expect_same([](std::size_t) { return std::size_t{1}; });
        expect_same([](std::size_t) { return std::size_t{0}; });
        // Each position on its own: the line holding it is cut there.
        for (std::size_t position = 1; position < body.size(); ++position) {
            // Counts the bytes handed out so far and starts at 0 for each position. With position
            // 5, offset 3 and 10 remaining, the piece is 2 long; after that offset is 5 and the
            // rest goes uncut.
            std::size_t offset = 0;
            expect_same([&](std::size_t remaining) {
                std::size_t piece = remaining;
                if (offset < position && position < offset + remaining) piece = position - offset;
                offset += piece;
                return piece;
            });
        }
        for (int round = 0; round < 20; ++round)
            expect_same([&](std::size_t remaining) {
                // Both bounds are included, so empty pieces and uncut remainders occur too. The
                // generator is shared by reference, which gives each round different cuts.
                return std::uniform_int_distribution<std::size_t>(0, remaining)(random);
            });
    }
}

TEST(TransferDecoders, AnySplitGivesTheSameBytes) {
    ExpectSameInAnySplit(kQp, ObserveNothing);
    ExpectSameInAnySplit(kUu, ObserveUu);
    ExpectSameInAnySplit(kYenc, ObserveYenc);
    ExpectSameInAnySplit(kBase64BlockCalls, ObserveBase64Block);
}

}  // namespace
