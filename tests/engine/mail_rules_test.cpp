// The mail rules: where a body starts, which kind it is, where it ends,
// and what is said about a named part that is not saved.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64_text.h"
#include "engine.h"
#include "kind_table.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

// Bytes of a file of some kind: its magic, then filler that no magic begins.
std::string Bytes(const std::string& magic, std::size_t length = 200) {
    // A magic longer than `length` comes back uncut. The filler starts at 'a' whatever the magic's
    // length, so Bytes("MZ", 5) is "MZabc".
    std::string bytes = magic;
    for (std::size_t i = 0; bytes.size() < length; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// At 200 bytes each of these is 66 groups of three and two bytes over, so its base64 is 268
// characters ending in one '='. A test that needs a body without a pad must use another length,
// such as 201.
const std::string kGif = Bytes("GIF89a");
const std::string kPng = Bytes(std::string("\x89PNG\r\n\x1A\n", 8));
const std::string kExe = Bytes("MZ");

class MailRules : public ::testing::Test {
  protected:
    // Tests with several cases also call this by hand before each further run, so that the calls
    // recorded for one case are not counted in the next. `dir` is not renewed: the runs of one
    // test write the same m.txt over again.
    void SetUp() override {
        recording_host::Reset();
        app.rules = kMailRules;
    }

    // Runs `text` as m.txt; the saved files as "NAME=CONTENT NAME=..." in
    // file order and the messages as "message ID CAPTION".
    std::string Run(const std::string& text) {
        RunFile(dir.Write("m.txt", text).c_str());
        return recording_host::SavedAndSaid(dir, [this](const recording_host::Call& call) {
            // The temporary directory is cut from the front of the caption, so expected strings
            // can say "m.txt". A caption shorter than the path is no error: compare clips its
            // count and finds the two unequal.
            return "message " + std::to_string(call.number) + " " +
                   (call.text.compare(0, dir.path().size(), dir.path()) == 0
                        ? call.text.substr(dir.path().size())
                        : call.text);
        });
    }

    // gtest builds a new fixture for each TEST_F, so the directory is shared by the runs of one
    // test but not between tests.
    TempDir dir;
};

// Run's whole result when nothing is saved and no other message is given.
const std::string kNoData = "message 4 m.txt";

// `what` labels a failure, `text` is the content of m.txt, and `expected` is in the form Run
// returns, with " | " between entries.
struct StartCase {
    const char* what;
    std::string text;
    std::string expected;
};

TEST_F(MailRules, BodiesStartOnlyWhereABase64RunStarts) {
    // A PNG body with a line inside it that begins like an EXE.
    std::string png_lines = WrapLines(Base64Text(kPng));
    // The first 76 characters are 19 whole groups of four, so the PNG lines after the inserted one
    // still decode in step.
    std::string exe_line = Base64Text(kExe).substr(0, 76);
    // 78 is one line of 76 characters and its CR LF, so the EXE line becomes the second line of
    // the body.
    std::string with_junk_line = png_lines.substr(0, 78) + exe_line + "\r\n" + png_lines.substr(78);
    // The first four cases must save nothing. "TVqQ" decodes to just the three bytes 4D 5A 90, and
    // "R0lGODlhAQAB" to nine, both under the 12 a nameless body needs. The iCalendar part is long
    // enough but matches no kind. The other cases vary what stands before the body and how its
    // lines end; the long line is 6668 characters without a break.
    const StartCase cases[] = {
        {"a text line beginning like an EXE", "Hi,\r\nTV tonight at 8?\r\nBye\r\n", kNoData},
        {"a lone word that decodes to MZ", "See\r\n\r\nTVqQ\r\n\r\nyou\r\n", kNoData},
        {"a run shorter than 12 bytes", "\r\nR0lGODlhAQAB\r\n\r\n", kNoData},
        {"an iCalendar part",
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             WrapLines(Base64Text(Bytes("BEGIN:VCALENDAR"))),
         kNoData},
        {"a pasted blob after a short text line", "Thanks\r\n" + WrapLines(Base64Text(kGif)),
         "m.gif=" + kGif},
        {"a blob after a line of '='",
         "==========================================\r\n" + WrapLines(Base64Text(kGif)),
         "m.gif=" + kGif},
        {"lines ended by a lone CR", "Subject: x\r\r" + WrapLines(Base64Text(kGif), "\r"),
         "m.gif=" + kGif},
        {"lines ended by LF", "Subject: x\n\n" + WrapLines(Base64Text(kGif), "\n"),
         "m.gif=" + kGif},
        {"one long line", "\r\n" + Base64Text(Bytes("GIF89a", 5000)) + "\r\n",
         "m.gif=" + Bytes("GIF89a", 5000)},
        {"trailing blanks on the lines", "\r\n" + WrapLines(Base64Text(kGif), "  \t \r\n"),
         "m.gif=" + kGif},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(Run(c.text), c.expected);
    }
    // The EXE line is inside the PNG body, whether or not PNG is chosen.
    SetUp();
    // The content is not compared whole, because the 57 bytes of the EXE line are decoded into the
    // PNG. Only the name and the absence of a second file matter here.
    std::string decoded_png = Run("\r\n" + with_junk_line + "\r\n");
    EXPECT_EQ(decoded_png.substr(0, 6), "m.png=");
    EXPECT_EQ(decoded_png.find("exe"), std::string::npos);
    SetUp();
    app.kinds_not_chosen = KindBit(KindNamed("PNG", 3));
    // A PNG that is not chosen must still be read to its end. If the reader gave it up at the
    // start, the EXE line could begin a body of its own and m.exe would be saved.
    EXPECT_EQ(Run("\r\n" + with_junk_line + "\r\n"), kNoData);
}

TEST_F(MailRules, LinesEndTheSameWhereverTheInputBlocksEnd) {
    const std::string gif_lines = WrapLines(Base64Text(kGif), "\r");
    // The three bodies use CR, CR LF and LF in turn. Each ends in a pad, so something must stand
    // before the next one can start: a boundary with an empty line, then an empty line alone.
    const std::string text = "Subject: x\r\r" + gif_lines + "--b\r\n\r\n" +
                             WrapLines(Base64Text(kPng), "\r\n") + "\r\n" +
                             WrapLines(Base64Text(kExe), "\n");
    const std::string expected = "m.gif=" + kGif + " | m.png=" + kPng + " | m.exe=" + kExe;
    // A block of 1 parts every CR from its LF, and 77 is exactly a full line with a one-character
    // end. The other sizes make the cuts drift through the lines.
    for (std::size_t block : {1, 2, 3, 5, 7, 64, 77}) {
        SCOPED_TRACE(block);
        SetUp();
        InputSetBlockSize(block);
        EXPECT_EQ(Run(text), expected);
        // EXPECT_EQ does not leave the test when it fails, so this line is reached and a small
        // block size does not carry over into later tests.
        InputSetBlockSize(0);
    }
}

TEST_F(MailRules, APadEndsTheBody) {
    const std::string one = Bytes("GIF89a", 31);  // ends in one byte: "=="
    const std::string two = Bytes("GIF89a", 32);  // two bytes: "="
    // 31 bytes encode to 44 characters, so substr(0, 42) is the text without its "==". The letters
    // of "Cheerio" and "xyz" are themselves base64 characters, so only the pad can tell the reader
    // to stop before them. A PNG straight after the pad is not picked up, while one after a
    // boundary and an empty line is.
    const StartCase cases[] = {
        {"text after a pad", "\r\n" + WrapLines(Base64Text(one)) + "\r\nCheerio!\r\n",
         "m.gif=" + one},
        {"a single pad", "\r\n" + WrapLines(Base64Text(two)) + "Cheerio!\r\n", "m.gif=" + two},
        {"the pads on a line of their own",
         "\r\n" + Base64Text(one).substr(0, 42) + "\r\n==\r\nxyz\r\n", "m.gif=" + one},
        {"a body after the padded one",
         "\r\n" + WrapLines(Base64Text(one)) + WrapLines(Base64Text(kPng)) + "--b--\r\n",
         "m.gif=" + one},
        {"a boundary after the padded one",
         "\r\n" + WrapLines(Base64Text(one)) + "--b\r\n\r\n" + WrapLines(Base64Text(kPng)) +
             "--b--\r\n",
         "m.gif=" + one + " | m.png=" + kPng},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(Run(c.text), c.expected);
    }
}

TEST_F(MailRules, ABlankEndsTheBodyUnlessALineEndFollows) {
    std::string encoded = Base64Text(kGif);
    // One blank before the line end is skipped, and the lines need not be equally long: the second
    // holds the remaining 192 characters.
    EXPECT_EQ(Run("\r\n" + encoded.substr(0, 76) + " \r\n" + encoded.substr(76) + "\r\n"),
              "m.gif=" + kGif);
    // The 76 characters of the good line give 57 bytes. The eight characters before the blank
    // would give six more, but the line is refused as a whole, so they are not in the result.
    SetUp();
    // A line that is not wholly base64 (a blank, then text) ends the body
    // before it; the line is scanned again as text.
    EXPECT_EQ(Run("\r\n" + encoded.substr(0, 76) + "\r\n" + encoded.substr(76, 8) + " x\r\n"),
              "m.gif=" + kGif.substr(0, 57));
}

// A MIME part with its header fields and a body.
std::string Part(const std::string& fields, const std::string& body) {
    // `fields` must end with its own CR LF, since the one added here makes the empty line that
    // closes the header. `body` must end with a line end too, or the next "--b" would not start a
    // line.
    return "--b\r\n" + fields + "\r\n" + body;
}

// The closing empty line lets a Part follow directly.
const std::string kHead = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";

TEST_F(MailRules, NamesAndPartsDecideWhatIsSaved) {
    const std::string gif_b64 = WrapLines(Base64Text(kGif));
    const std::string base64 = "Content-Transfer-Encoding: base64\r\n";
    // A named part is saved whatever its kind or length, so the 12-byte minimum does not hold back
    // "hi". The line end before a boundary belongs to the boundary, which is why the 7bit results
    // drop the last two bytes of gif_b64. A nameless part takes its name from m.txt, giving m.gif,
    // and not from the part before it. The 201-byte GIF is 67 whole groups and so has no pad; only
    // the boundary ends it.
    const StartCase cases[] = {
        {"a named part: the whole name is proposed",
         kHead +
             Part("Content-Type: image/gif; name=\"Quarterly-Report.gif\"\r\n" + base64, gif_b64) +
             "--b--\r\n",
         "Quarterly-Report.gif=" + kGif},
        {"a named 7bit part holding base64 is saved as it is",
         kHead +
             Part("Content-Type: text/plain; name=\"notes.txt\"\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n",
                  "\r\n" + gif_b64) +
             Part("Content-Type: image/gif\r\n" + base64, gif_b64) + "--b--\r\n",
         "notes.txt=\r\n" + gif_b64.substr(0, gif_b64.size() - 2) + " | m.gif=" + kGif},
        {"a named part of no known kind is saved and lends no name",
         kHead +
             Part("Content-Type: text/calendar; name=\"invite.ics\"\r\n" + base64,
                  WrapLines(Base64Text(Bytes("BEGIN:VCALENDAR")))) +
             Part("Content-Type: image/gif\r\n" + base64, gif_b64) + "--b--\r\n",
         "invite.ics=" + Bytes("BEGIN:VCALENDAR") + " | m.gif=" + kGif},
        {"a header without its blank line: its last field counts",
         kHead + "--b\r\nContent-Type: image/gif; name=\"n.gif\"\r\n" + base64 +
             "Content-Disposition: attachment; filename=\"f.gif\"\r\n" + gif_b64 +
             "--b\r\nContent-Type: text/plain; name=\"a.txt\"\r\n"
             "Content-Transfer-Encoding: 7bit\r\n" +
             gif_b64 + "--b\r\nContent-Type: text/plain; name=\"x.txt\"\r\n" + base64 +
             WrapLines(Base64Text(Bytes("BEGIN:VCALENDAR"))) + "--b--\r\n",
         "f.gif=" + kGif + " | a.txt=" + gif_b64.substr(0, gif_b64.size() - 2) +
             " | x.txt=" + Bytes("BEGIN:VCALENDAR")},
        {"a named part of two bytes is saved",
         kHead + Part("Content-Type: text/plain; name=\"a.txt\"\r\n" + base64, "aGk=\r\n") +
             "--b--\r\n",
         "a.txt=hi"},
        {"a body without a pad ends at the boundary, which the next part sees",
         kHead +
             Part("Content-Type: image/gif; name=\"a.gif\"\r\n" + base64,
                  WrapLines(Base64Text(Bytes("GIF89a", 201)))) +
             Part("Content-Type: image/png; name=\"b.png\"\r\n" + base64,
                  WrapLines(Base64Text(kPng))) +
             "--b--\r\n",
         "a.gif=" + Bytes("GIF89a", 201) + " | b.png=" + kPng},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(Run(c.text), c.expected);
    }
}

TEST_F(MailRules, AKindNotChosenIsReportedByItsNameOrTheNameItWouldHave) {
    const std::string base64 = "Content-Transfer-Encoding: base64\r\n";
    std::string text = kHead +
                       Part("Content-Type: image/png; name=\"chart.png\"\r\n" + base64,
                            WrapLines(Base64Text(kPng))) +
                       Part("Content-Type: image/png\r\n" + base64, WrapLines(Base64Text(kPng))) +
                       Part("Content-Type: image/gif; name=\"logo.gif\"\r\n" + base64,
                            WrapLines(Base64Text(kGif))) +
                       "--b--\r\n";
    app.kinds_not_chosen = KindBit(KindNamed("PNG", 3));
    // Each skipped PNG gets its own message 9, in file order with the save. The nameless one is
    // called m.png, as it would have been if saved.
    EXPECT_EQ(Run(text), "message 9 chart.png | message 9 m.png | logo.gif=" + kGif);
    // The number of a save call is the save_as_type of its kind, which EveryKindIsDecodedWhole
    // checks for the whole table.
    EXPECT_EQ(recording_host::CallsOf("save")[0].number, 2);  // the GIF entry of Save As
}

// An empty `kind` means that no kind may match. A kind with several forms, such as TIFF, has a row
// for each form tested.
struct MagicCase {
    const char* kind;
    std::string magic;
};

TEST(KindTable, EveryKindByItsMagic) {
    // A magic with a zero byte needs its length given, or the string would stop at the zero. Octal
    // escapes are used where a hex digit follows: \375 ends after three digits, but \xFD would
    // take in the '7' of "7zXZ" as well.
    const MagicCase cases[] = {
        {"JPEG", "\xFF\xD8\xFF\xE0"},
        {"GIF87a", "GIF87a"},
        {"BMP", std::string("BM\x36\x00\x01\x00\x00\x00\x00\x00", 10)},
        {"WAV", std::string("RIFF\x24\x10\x01\x00WAVE", 12)},
        {"AVI", std::string("RIFF$\020\001\000AVI ", 12)},
        {"WebP", std::string("RIFF\x24\x10\x01\x00WEBP", 12)},
        {"ZIP", "PK\x03\x04"},
        {"MPEG", std::string("\x00\x00\x01\xB3", 4)},
        {"EXE", "MZ\x90"},
        {"PostScript", "%!PS-Adobe-3.0"},
        {"PNG", "\x89PNG\r\n\x1A\n"},
        {"PDF", "%PDF-1.4"},
        {"GIF89a", "GIF89a"},
        {"TIFF", std::string("II*\x00", 4)},
        {"TIFF", std::string("MM\x00*", 4)},
        {"7z", "7z\xBC\xAF\x27\x1C"},
        {"gzip", "\x1F\x8B\x08"},
        {"bzip2", "BZh9"},
        {"xz", std::string("\3757zXZ\x00", 6)},
        {"RAR", std::string("Rar!\x1A\x07\x00", 7)},
        {"OLE2", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
        {"MP3", "ID3\x03"},
        {"Ogg", "OggS"},
        {"FLAC", "fLaC"},
        {"MP4", std::string("\0\0\0\030ftypisom", 12)},
        {"MP4", std::string("\0\0\0\030ftypmp42", 12)},
        {"MOV", std::string("\0\0\0\024ftypqt  ", 12)},
        {"M4A", std::string("\0\0\0 ftypM4A ", 12)},
        {"HEIC", std::string("\0\0\0\030ftypheic", 12)},
        {"HEIC", std::string("\0\0\0\030ftypmif1", 12)},
        {"ELF", "\177ELF\x02"},
        {"RTF", "{\\rtf1"},
        // Near misses are nothing.
        {"", std::string("BM\x36\x00\x01\x00\x01\x00\x00\x00", 10)},  // reserved bytes set
        {"", std::string("RIFF\x24\x10\x01\x00XXXX", 12)},
        {"", "PK\x05\x06"},
        {"", "GIF88a"},
        {"", "BEGIN:VCALENDAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Filler brings each magic to 16 bytes, so a near miss fails by its content and not for
        // being short.
        std::string bytes = Bytes(c.magic, 16);
        int kind = MatchKind(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        // Kind 0 means no match and has no table entry to ask for a name, so it is turned into ""
        // first. STREQ compares the characters, not the pointers.
        EXPECT_STREQ(kind == 0 ? "" : KindOf(kind).name, c.kind);
        // A test never reaches past the bytes it is given.
        EXPECT_EQ(MatchKind(reinterpret_cast<const unsigned char*>(bytes.data()), 1) != 0,
                  c.magic.size() == 1);
    }
}

TEST(KindTable, NamesAreUniqueAndFoundInAnyCase) {
    // Kinds are numbered from 1, as 0 stands for none.
    for (int kind = 1; kind <= kKindCount; ++kind) {
        std::string name = KindOf(kind).name;
        // This also proves the names unique: if two kinds shared one, the lookup could return only
        // one number and the other kind would fail.
        EXPECT_EQ(KindNamed(name.c_str(), name.size()), kind) << name;
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(KindNamed(name.c_str(), name.size()), kind) << name;
        // File names are made by joining the stem and the extension directly, so the dot has to be
        // in the table.
        EXPECT_EQ(KindOf(kind).extension[0], '.');
    }
    // "JPE" is only the start of "JPEG"; a lookup that accepted prefixes would find it.
    EXPECT_EQ(KindNamed("JPE", 3), 0);
}

TEST_F(MailRules, EveryKindIsDecodedWhole) {
    for (int kind = 1; kind <= kKindCount; ++kind) {
        SCOPED_TRACE(KindOf(kind).name);
        SetUp();
        // The magic of the kind: the first form's tests written into filler.
        std::string bytes = Bytes("", 64);
        // Each test's bytes replace as many bytes of filler, so the size stays 64 as long as
        // offset plus length fits in it. The length is passed because the bytes may include zeros.
        for (const auto& test : KindOf(kind).forms[0].tests)
            bytes.replace(test.offset, test.length, test.bytes, test.length);
        // 64 bytes encode to 88 characters, a full line and a short one ending in "==", so the
        // comparison covers a line break and a pad for each kind.
        EXPECT_EQ(Run("Hello\r\n\r\n" + WrapLines(Base64Text(bytes))),
                  std::string("m") + KindOf(kind).extension + "=" + bytes);
        EXPECT_EQ(recording_host::CallsOf("save")[0].number, KindOf(kind).save_as_type);
    }
}

}  // namespace
