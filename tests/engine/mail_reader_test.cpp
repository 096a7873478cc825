// The mail reader: each transfer encoding of an attachment, blocks pasted
// into text, the shapes of an mbox, header fields as mail clients read them,
// and what is reported of the parts that are not saved.

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "base64_text.h"
#include "engine.h"
#include "fault_calls.h"
#include "recording_host.h"
#include "temp_dir.h"
#include "transfer_encoders.h"

namespace {

// Bytes of a kind, then every byte value: a part decoded wrong shows. Its
// base64 ends in a pad (268 bytes), which ends a pasted run for sure.
std::string Png(const std::string& tag) {
    // The length decides how the base64 ends. A four-letter tag gives 8 + 4 + 256 = 268 bytes, one
    // more than a multiple of three, and so two pad characters; a three-letter tag gives 267 bytes
    // and no pad. Cases below depend on both.
    std::string bytes = std::string("\x89PNG\r\n\x1A\n", 8) + tag;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Expected results count on these 268 bytes: three yEnc parts split them into 90, 90 and 88. A tag
// of another length would upset the 90 and 180 in the cases, and the size=268 and end=268 they
// replace.
const std::string kPng = Png("png!");

// A yEnc block whose end line declares another CRC.
std::string WrongCrc(std::string block) {
    // The eight digits are overwritten in place, so the block keeps its layout. Zeros are the
    // wrong value unless the true CRC is all zeros, when the last digit becomes 1; the result
    // differs whatever the data.
    std::size_t at = block.find("crc32=") + 6;
    block.replace(at, 8, block.compare(at, 8, "00000000") == 0 ? "00000001" : "00000000");
    return block;
}
// The parts of a three-part yEnc post of `bytes`, one message each of an
// mbox, in the order `parts` gives (e.g. "312"); a part given as "b" is
// part 2 with a wrong pcrc32.
std::string YencPosts(const std::string& bytes, const std::string& parts) {
    std::string mbox;
    for (char part : parts) {
        // For b only the digits of pcrc32 are changed after encoding, so the data itself is still
        // right. Its subject then reads (b/3), so the part's number can be had only from the yEnc
        // lines.
        std::string block = YencEncodePart(bytes, "set.png", part == 'b' ? 2 : part - '0', 3);
        if (part == 'b') {
            std::size_t at = block.find("pcrc32=") + 7;
            block.replace(at, 8, block.compare(at, 8, "00000000") == 0 ? "00000001" : "00000000");
        }
        mbox += "From poster@example.org Mon Jan  1 00:00:00 2024\nSubject: set (" +
                std::string(1, part) + "/3)\n\nThe next part:\n" + block + "\n";
    }
    return mbox;
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // string is not replaced again. The searched string must not be empty: it would be found at
    // each position and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The bare = and the literal =3D change if a raw body is decoded as quoted-printable or an encoded
// one is decoded twice. The blanks before the line end are lost if they are not encoded, since
// quoted-printable drops them there.
const std::string kPdf = "%PDF-1.4\nOne line, then = and =3D and trailing blanks   \n%%EOF\n";

class MailReader : public ::testing::Test {
  protected:
    // Runs before each test and, through RunCases, before each case. The rules and choices are
    // written after Reset, so that nothing it does to app can undo them.
    void SetUp() override {
        recording_host::Reset();
        app.rules = kMailRules;
        app.kinds_not_chosen = 0;
        app.type_patterns[0] = '\0';
    }

    // Runs `text` as m.eml; "NAME=CONTENT | ..." of the saved files and
    // "skipped NAME (ID)" of the notices, in order.
    std::string Run(const std::string& text) {
        // The input's name shows in the results: a part without a name of its own is saved as m
        // with the extension of its kind, such as m.png. A damaged file's message holds a full
        // path, which loses its folder here, while a skipped part's holds just the name. The
        // damaged number is tested first, so the range test below cannot claim it.
        RunFile(dir.Write("m.eml", text).c_str());
        return recording_host::SavedAndSaid(dir, [this](const recording_host::Call& call) {
            if (call.number == IDS_PART_CHECK_FAILED)
                return "damaged " + call.text.substr(dir.path().size());
            if (call.number >= IDS_PART_SKIPPED_NOT_CHOSEN)
                return "skipped " + call.text + " (" + std::to_string(call.number) + ")";
            return std::string(call.number == IDS_NO_DATA ? "no data" : "");
        });
    }

    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    template <std::size_t N>
    void RunCases(const Case (&cases)[N]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // The folder is not renewed between cases: a.png of one case is still there when the
            // next saves its own a.png and expects that same name. This holds while no_replace is
            // 0; at 1 the second file would get a number.
            SetUp();
            EXPECT_EQ(Run(c.text), c.expected);
        }
    }

    TempDir dir;
};

// The text part has no name and is not saved, so it adds nothing to the expected strings. The
// multipart is left open after it, and what is appended has to start with a --XX line.
const std::string kTop =
    "From: a@example.org\nSubject: s\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\nContent-Type: text/plain\n\n"
    "Hello.\n";

// One part of a multipart/mixed with boundary XX, closed.
std::string OnePart(const std::string& fields, const std::string& body) {
    // The fields bring their own line ends, so the break added after them is the empty line that
    // ends the header. The break before --XX-- belongs to the boundary: the body a,b is saved as
    // three bytes.
    return kTop + "--XX\n" + fields + "\n" + body + "\n--XX--\n";
}

TEST_F(MailReader, EveryTransferEncodingDecodesItsOwnPart) {
    // In the case that expects no data, the body is the lone / before the empty line: six bits,
    // which make no byte. A look-ahead that read on would join it to /9j/ and report a JPEG the
    // decoder never delivers. In p.bin, QUJD gives ABC and, as base64 goes on after the empty
    // line, QQ= gives the last A.
    const Case cases[] = {
        {"base64",
         OnePart("Content-Type: image/png; name=a.png\nContent-Transfer-Encoding: base64\n",
                 Base64Lines(kPng)),
         "a.png=" + kPng},
        {"base64 with a comment after the encoding",
         OnePart("Content-Type: image/png; name=a.png\n"
                 "Content-Transfer-Encoding: base64 (sent by a mailer)\n",
                 Base64Lines(kPng)),
         "a.png=" + kPng},
        {"quoted-printable, CR LF line ends kept",
         OnePart("Content-Type: application/pdf; name=q.pdf\n"
                 "Content-Transfer-Encoding: quoted-printable\n",
                 QpEncode(kPdf)),
         "q.pdf=" + kPdf},
        {"7bit: the line break before the boundary belongs to it",
         OnePart("Content-Type: text/plain; name=letter.txt\nContent-Transfer-Encoding: 7bit\n",
                 "Dear all,\n\nline three"),
         "letter.txt=Dear all,\n\nline three"},
        {"an unknown encoding is read as raw bytes",
         OnePart("Content-Type: text/csv; name=d.csv\nContent-Transfer-Encoding: x-foo\n", "a,b"),
         "d.csv=a,b"},
        {"x-uuencode, named by its begin line",
         OnePart("Content-Type: application/octet-stream\nContent-Transfer-Encoding: x-uuencode\n",
                 UuEncode(kPng, "uu.png")),
         "uu.png=" + kPng},
        {"a base64 part with no Content-Transfer-Encoding field",
         OnePart("Content-Type: application/octet-stream; name=nofield.png\n", Base64Lines(kPng)),
         "nofield.png=" + kPng},
        // The kind is looked for by the part's own body loop: what it
        // skips, the look-ahead skips too.
        {"an unnamed part whose base64 starts after bytes outside the alphabet",
         OnePart("Content-Type: image/png\nContent-Transfer-Encoding: base64\n",
                 "** .. **\n" + Base64Lines(kPng)),
         "m.png=" + kPng},
        {"bytes outside the alphabet inside a base64 part are skipped",
         OnePart("Content-Type: image/png; name=j.png\nContent-Transfer-Encoding: base64\n",
                 Base64Lines(kPng).substr(0, 40) + " .!" + Base64Lines(kPng).substr(40)),
         "j.png=" + kPng},
        {"a base64 body ends at text after an empty line, also when its kind is judged",
         "Subject: s\nContent-Transfer-Encoding: base64\n\n/\n\n9j/4AAQSkZJRgABAQ thanks\n",
         "no data"},
        // "%PD", then a text line whose start would make it "%PDF-1.4...":
        // the kind is that of the three bytes saved.
        {"the kind of a base64 part is not judged by text after an empty line",
         OnePart("Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n",
                 "JVBE\n\nRi0xLjQgdGV4dHh4eHh4eHh4eHh4eHh4 text\n"),
         "m.bin=%PD"},
        // The pad ends the body; what follows it on its line is no text
        // line to give back.
        {"a pad ends a base64 part also when skipped bytes follow it",
         OnePart("Content-Type: application/octet-stream; name=p.bin\n"
                 "Content-Transfer-Encoding: base64\n",
                 "QUJD\n\nQQ=\x01x"),
         "p.bin=ABCA"},
        // Bytes are read by their low seven bits: 0xBD is a pad, and ends
        // the body there as "=" does, the line after the empty line kept.
        {"a pad with its high bit set ends a base64 part as a pad does",
         OnePart("Content-Type: application/octet-stream; name=h.bin\n"
                 "Content-Transfer-Encoding: base64\n",
                 "QUJD\n\nQUJD\xBD text"),
         "h.bin=ABCABC"},
    };
    RunCases(cases);
}

// Raw and quoted-printable bodies are read many lines at a time from a
// whole input buffer, and line by line where the buffer holds a line only
// in part: whatever the input's block size, the files, the host calls and
// the state the calls show are those of the input read a byte at a time
// (its first "From " making it an mbox however few bytes a block holds).
TEST_F(MailReader, RawAndQuotedPrintableBodiesReadTheSameWhereverTheInputBlocksEnd) {
    const char* const ends[] = {"\n", "\r\n", "\r", "\r\r\n", "\r\r"};
    // The lines probe what reading whole blocks can get wrong: escapes that are cut short or are
    // none, soft breaks with blanks behind them, starts of boundary and From lines that turn out
    // to be text, and a line longer than some of the blocks.
    const std::string texts[] = {"plain text of a line, then more of it, to the end",
                                 "",
                                 "=3D and =3d and == and =41=",
                                 "a soft break with blanks=  ",
                                 "=X, =4 and = x are kept",
                                 "=4",
                                 "=",
                                 "--XXnot the boundary",
                                 "--",
                                 "From the start of a line",
                                 "From",
                                 "trailing blanks   ",
                                 std::string(5000, 'L') + "=3D=",
                                 "\xC3\xA9t\xC3\xA9 8bit"};
    std::string body;
    // The strides 5 and 3 share no factor with the 14 texts and 5 line ends, so the pairs repeat
    // only after 70 lines and each text meets each line end. With i = 1, for example, texts[5],
    // which is =4, gets ends[3], CR CR LF.
    for (std::size_t i = 0; i < 600; ++i)
        body += texts[i * 5 % std::size(texts)] + ends[i * 3 % std::size(ends)];
    const std::string parts =
        kTop + "--XX\nContent-Type: text/plain; name=raw.txt\nContent-Transfer-Encoding: 8bit\n\n" +
        body + "\n\n--XX\nContent-Type: text/plain; name=qp.txt\n" +
        "Content-Transfer-Encoding: quoted-printable\n\n" + body + "\r\n--XX";
    // The common text stops right after --XX, so it can go two ways: two more hyphens make it the
    // closing line, a line break opens a third part.
    const std::string message = parts + "--\n";
    // A part the input's end ends; after an empty line, a "From " line
    // before a header field begins a message of its own.
    const std::string last = parts +
                             "\nContent-Type: text/plain; name=end.txt\n"
                             "Content-Transfer-Encoding: quoted-printable\n\n" +
                             body + "\r\n\r\nFrom me\r\nSubject: s\r\n\r\nbye\r\n";
    const std::string inputs[] = {last, "From a@example.org Sat Dec 26 00:00:00 2026\n" + message +
                                            "\nFrom b@example.org Sat Dec 26 00:00:00 2026\n" +
                                            message + "\n"};
    // The saved files and the operation, progress and character count of each call are joined into
    // one string, so a single comparison covers them all. The block size goes back to 0, the
    // normal size, because the setting would hold for later inputs too.
    auto run = [&](const std::string& text, std::size_t block) {
        SetUp();
        recording_host::RecordEveryProgressCall(true);
        InputSetBlockSize(block);
        std::string result = Run(text);
        InputSetBlockSize(0);
        EXPECT_EQ(result.find("From me"), std::string::npos);
        for (const auto& call : recording_host::Calls())
            result += " " + call.op + ":" + std::to_string(call.progress) + "," +
                      std::to_string(call.char_count);
        recording_host::RecordEveryProgressCall(false);
        return result;
    };
    for (const std::string& text : inputs) {
        // A block of one byte holds no line of text whole, so this run takes the line-by-line way
        // and is the measure for the others. The two checks after it make sure the measure itself
        // is right: raw.txt is saved from both inputs, end.txt only from the one that has it.
        std::string line_by_line = run(text, 1);
        EXPECT_NE(line_by_line.find("raw.txt=plain text"), std::string::npos);
        EXPECT_EQ(line_by_line.find("end.txt=plain text") != std::string::npos, text == last);
        // A block of 5 bytes just holds the "From " that makes an mbox, 4099 is shorter than the
        // line of 5000 characters, and 9000 is longer.
        for (std::size_t block : {0, 5, 7, 100, 4099, 9000}) {
            SCOPED_TRACE(block);
            std::string result = run(text, block);
            // Where the two first differ, rather than the whole of both.
            std::size_t at = 0;
            // If one result is the beginning of the other, the loop stops at the shorter one's end
            // and the windows differ in length, so the check still fails.
            while (at < result.size() && at < line_by_line.size() && result[at] == line_by_line[at])
                ++at;
            EXPECT_EQ(result.substr(at > 40 ? at - 40 : 0, 120),
                      line_by_line.substr(at > 40 ? at - 40 : 0, 120));
        }
    }
}

// Two cases turn on a missing pad. Png("one") has 267 bytes, so only the empty line after it keeps
// the PDF a file of its own. The 255 bytes make 85 whole groups, and the run has to end before the
// line QUJD thanks, although that begins with valid base64.
TEST_F(MailReader, BlocksPastedIntoTextAreSavedUnderTheirNames) {
    // In the case with begin=800000181, part 3 still holds 88 bytes, but the gap before it is
    // close to 800 million. The file expected has 268 bytes, as many as the three parts hold: 180
    // of data, then 88 zeros. In 1b32 each number has been seen after the third message, yet the
    // sound copy in the fourth must still replace the bad one, so a set with a damaged part has to
    // stay open.
    const Case cases[] = {
        {"uuencode", "Subject: s\n\nSee below.\n" + UuEncode(kPng, "pasted.png") + "Bye\n",
         "pasted.png=" + kPng},
        {"begin-base64",
         "Subject: s\n\nSee below.\nbegin-base64 644 b.pdf\n" + Base64Lines(kPdf) + "====\nBye\n",
         "b.pdf=" + kPdf},
        // A body of one line that ends in a pad: the reader goes on at the
        // start of that line, which is no pasted run of its own.
        {"begin-base64 of one line of a known kind is one file",
         "Subject: s\n\nbegin-base64 644 c.pdf\n" + Base64Lines("%PDF-1.4\n%%EOF\n!") +
             "====\nBye\n",
         "c.pdf=%PDF-1.4\n%%EOF\n!"},
        {"begin-base64 whose first line is not wholly base64 holds nothing to save",
         "Subject: s\n\nbegin-base64 644 i.gif\nR0lGODlh-\n====\n", "no data"},
        {"yEnc", "Subject: s\n\n" + YencEncode(kPng, "y.png") + "Bye\n", "y.png=" + kPng},
        {"yEnc whose CRC differs is kept, and told",
         "Subject: s\n\n" + WrongCrc(YencEncode(kPng, "crc.png")) + "Bye\n",
         "crc.png=" + kPng + " | damaged crc.png"},
        {"yEnc whose end line never comes is kept, and told",
         "Subject: s\n\n" +
             YencEncode(kPng, "cut.png").substr(0, YencEncode(kPng, "cut.png").find("=yend")),
         "cut.png=" + kPng + " | damaged cut.png"},
        {"a 3-part yEnc set in order is one file", YencPosts(kPng, "123"), "set.png=" + kPng},
        {"a 3-part yEnc set out of order is one file, in order", YencPosts(kPng, "312"),
         "set.png=" + kPng},
        {"copies of a part are read past", YencPosts(kPng, "12213"), "set.png=" + kPng},
        {"a set missing a part is saved as far as it came, and told", YencPosts(kPng, "13"),
         "set.png=" + kPng.substr(0, 90) + std::string(90, '\0') + kPng.substr(180) +
             " | damaged set.png"},
        {"a set whose last part is missing stops there, and is told", YencPosts(kPng, "21"),
         "set.png=" + kPng.substr(0, 180) + " | damaged set.png"},
        {"a part whose pcrc32 differs is kept, and told", YencPosts(kPng, "1b3"),
         "set.png=" + kPng + " | damaged set.png"},
        {"a sound copy of a part replaces one whose pcrc32 differs", YencPosts(kPng, "1b32"),
         "set.png=" + kPng},
        {"a set whose size its parts do not fill is saved as far as they go, and told",
         Replaced(YencPosts(kPng, "123"), " size=268 ", " size=900000000 "),
         "set.png=" + kPng + " | damaged set.png"},
        {"a part placed far beyond the others brings no more zeros than bytes held",
         Replaced(Replaced(YencPosts(kPng, "123"), " size=268 ", " size=900000000 "),
                  "begin=181 end=268", "begin=800000181 end=800000268"),
         "set.png=" + kPng.substr(0, 180) + std::string(88, '\0') + " | damaged set.png"},
        {"pasted base64 of a known kind, unnamed",
         "Subject: s\n\nHere:\n\n" + Base64Lines(kPng) + "\nBye\n", "m.png=" + kPng},
        {"two pasted runs one empty line apart are two files",
         "Subject: s\n\nHere:\n\n" + Base64Lines(Png("one")) + "\n" + Base64Lines(kPdf) + "\nBye\n",
         "m.png=" + Png("one") + " | m.pdf=" + kPdf},
        {"a pasted run ends before a line that is not wholly base64",
         "Subject: s\n\n" + Base64Lines(kPng.substr(0, 255)) + "QUJD thanks\n",
         "m.png=" + kPng.substr(0, 255)},
        {"a text body is never saved", "Subject: s\n\nJust words.\n", "no data"},
        // A text body's transfer encoding hides what is pasted into it
        // (uuencode's '=' is "=3D" in quoted-printable): its decoded text
        // is read.
        {"uuencode in a quoted-printable text body",
         "Subject: s\nContent-Transfer-Encoding: quoted-printable\n\n" +
             QpEncode("See below.\n" + UuEncode(kPng, "qp.png") + "Bye\n"),
         "qp.png=" + kPng},
        {"yEnc in a base64 text body, then the outer message's next part",
         kTop + "--XX\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n" +
             Base64Lines("Here:\n" + YencEncode(kPng, "b.png") + "Bye\n") +
             "--XX\nContent-Type: application/pdf; name=after.pdf\n\n" + kPdf + "\n--XX--\n",
         "b.png=" + kPng + " | after.pdf=" + kPdf},
        {"a yEnc set spread over a quoted-printable and a plain text body",
         YencPosts(kPng, "1") +
             "From poster@example.org Mon Jan  1 00:00:00 2024\nSubject: set (2/3)\n"
             "Content-Transfer-Encoding: quoted-printable\n\n" +
             QpEncode(YencEncodePart(kPng, "set.png", 2, 3)) + "\n" + YencPosts(kPng, "3"),
         "set.png=" + kPng},
        {"a decoded text body is never saved either",
         "Subject: s\nContent-Transfer-Encoding: quoted-printable\n\nJust words=3D\n", "no data"},
    };
    RunCases(cases);
}

// A set whose temporary file cannot be written holds none of its parts:
// it is saved as far as it came (nothing but zeros) and told damaged, with
// the failing write's reason.
TEST_F(MailReader, ASetWhoseTemporaryFileCannotBeWrittenIsToldDamagedWithTheReason) {
    // The fault covers the run alone and is taken out before the checks. RunFile is called
    // directly because the string that Run returns leaves out the reason.
    fault_calls::Install({.pwrite = {fault_calls::Play::kFails, ENOSPC}});
    RunFile(dir.Write("m.eml", YencPosts(kPng, "123")).c_str());
    fault_calls::Uninstall();
    auto messages = recording_host::CallsOf("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, IDS_PART_CHECK_FAILED);
    EXPECT_EQ(messages[0].reason, ENOSPC);
    // The file still gets its declared length, 268 bytes, though no part could be stored.
    EXPECT_EQ(dir.Read("set.png"), std::string(kPng.size(), '\0'));
}

TEST_F(MailReader, EncodedEnclosedMessagesAreReadAsMessages) {
    const std::string inner =
        "From: b@example.org\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
        "Content-Type: text/plain\n\nInner text.\n--in\n"
        "Content-Type: image/png; name=inner.png\nContent-Transfer-Encoding: base64\n\n" +
        Base64Lines(kPng) + "--in--\n";
    // Nothing follows this body once it is decoded, so the last line break of kPdf is part of the
    // file and must be saved, unlike a break before a boundary.
    const std::string single =
        "Subject: one part\nContent-Type: application/pdf; name=only.pdf\n\n" + kPdf;
    auto enclosed = [](const std::string& encoding, const std::string& body) {
        return "--XX\nContent-Type: message/rfc822\nContent-Transfer-Encoding: " + encoding +
               "\n\n" + body;
    };
    auto wrap = [&](const std::string& message, int levels) {
        std::string text = message;
        // Each round encodes the message so far and encloses it in a new outer one, so that its
        // own --XX lines stay hidden from the outer reader; wrap(inner, 0) is inner itself. The
        // cases set the limit at three levels: with four, inner is the fourth enclosed message and
        // is saved unread as m.eml.
        for (int i = 0; i < levels; ++i)
            text =
                std::string(kTop).append(enclosed("base64", Base64Lines(text))).append("--XX--\n");
        return text;
    };
    const Case cases[] = {
        {"base64", kTop + enclosed("base64", Base64Lines(inner)) + "--XX--\n", "inner.png=" + kPng},
        {"quoted-printable, then a part of the outer message",
         kTop + enclosed("quoted-printable", QpEncode(inner)) +
             "--XX\nContent-Type: application/pdf; name=after.pdf\n\n" + kPdf + "\n--XX--\n",
         "inner.png=" + kPng + " | after.pdf=" + kPdf},
        {"a single-part message: its bytes exactly",
         kTop + enclosed("base64", Base64Lines(single)) + "--XX--\n", "only.pdf=" + kPdf},
        {"nested three deep", wrap(inner, 3), "inner.png=" + kPng},
        {"deeper than that, the innermost level is saved whole", wrap(inner, 4),
         "m.eml=" + wrap(inner, 0)},
    };
    RunCases(cases);
}

TEST_F(MailReader, MboxMessagesEachKeepTheirOwnNames) {
    const std::string part = "Content-Transfer-Encoding: base64\n\n" + Base64Lines(kPng);
    // Png("abc") has no pad, and F, r, o and m are all base64 letters: read as part of the body,
    // they would add three bytes to one.png. In the last case the input does not begin with a From
    // line. From one solid piece is followed by plain text and stays in the body, while From x is
    // followed by a header field and starts a message.
    const Case cases[] = {
        {"single-part messages after the first keep their names",
         "From a Thu Dec 24 00:00:00 2026\nSubject: 1\nContent-Type: image/png; name=one.png\n" +
             part +
             "\nFrom b Thu Dec 24 00:00:00 2026\nSubject: 2\n"
             "Content-Type: image/png; name=two.png\n" +
             part,
         "one.png=" + kPng + " | two.png=" + kPng},
        {"a multipart left open ends at the next message",
         "From a Thu Dec 24 00:00:00 2026\nContent-Type: multipart/mixed; boundary=q\n\n--q\n"
         "Content-Type: image/png; name=open.png\n" +
             part + "\nFrom b Thu Dec 24 00:00:00 2026\nContent-Type: image/png; name=next.png\n" +
             part,
         "open.png=" + kPng + " | next.png=" + kPng},
        // A body with no pad runs up to the separator: its "From" is no
        // base64 of the part.
        {"a base64 part with no pad and no empty line before the next message",
         "From a Thu Dec 24 00:00:00 2026\nContent-Type: image/png; name=one.png\n"
         "Content-Transfer-Encoding: base64\n\n" +
             Base64Lines(Png("abc")) +
             "From b Thu Dec 24 00:00:00 2026\nContent-Type: image/png; name=two.png\n" + part,
         "one.png=" + Png("abc") + " | two.png=" + kPng},
        {"outside an mbox a body paragraph starting From splits nothing",
         "Subject: 1\nContent-Type: text/plain\n\nHi\n\nFrom one solid piece\nof text.\n\n"
         "From x Thu Dec 24 00:00:00 2026\nContent-Type: image/png; name=later.png\n" +
             part,
         "later.png=" + kPng},
    };
    RunCases(cases);
}

TEST_F(MailReader, HeadersAsMailClientsReadThem) {
    const std::string b64 = "Content-Transfer-Encoding: base64\n";
    // The two boundary pieces join to =_b12, as %3D stands for =. Byte 96 is a control character
    // in ISO-8859-1 but an en dash in Windows-1252, E2 80 93 in UTF-8, and the underscores of the
    // Q encoding are blanks. In the last case the field has no line end of its own: the break
    // OnePart adds ends it, no empty line follows, and the line not a field must be kept as the
    // body's first.
    const Case cases[] = {
        {"a blank before the colon",
         OnePart("Content-Type : image/png; name=colon.png\n" + b64, Base64Lines(kPng)),
         "colon.png=" + kPng},
        {"the first field of a name wins",
         OnePart("Content-Type: image/png; name=first.png\nContent-Type: text/plain; "
                 "name=second.txt\n" +
                     b64,
                 Base64Lines(kPng)),
         "first.png=" + kPng},
        {"filename over name, blanks around it trimmed",
         OnePart("Content-Type: image/png; name=n.png\n"
                 "Content-Disposition: attachment; filename=\"  spaced.png  \"\n" +
                     b64,
                 Base64Lines(kPng)),
         "spaced.png=" + kPng},
        {"a boundary in RFC 2231 continuations, percent-encoded",
         "Subject: s\nContent-Type: multipart/mixed;\n boundary*0*=us-ascii''%3D_b1;\n"
         " boundary*1*=2\n\n--=_b12\nContent-Type: text/plain\n\nHi.\n--=_b12\n"
         "Content-Type: text/plain; name=lines.txt\n" +
             b64 + "\n" + Base64Lines("foo\r\nbar") + "--=_b12--\n",
         "lines.txt=foo\r\nbar"},
        {"RFC 2231 with an empty charset is UTF-8",
         OnePart("Content-Type: image/png\nContent-Disposition: attachment; "
                 "filename*=''%C3%A4.png\n" +
                     b64,
                 Base64Lines(kPng)),
         "\xC3\xA4.png=" + kPng},
        {"ISO-8859-1 is read as Windows-1252",
         OnePart("Content-Type: image/png; name=\"=?iso-8859-1?Q?Umsatz_=96_Q3.png?=\"\n" + b64,
                 Base64Lines(kPng)),
         "Umsatz \xE2\x80\x93 Q3.png=" + kPng},
        {"a boundary of 90 characters",
         "Content-Type: multipart/mixed; boundary=\"" + std::string(90, 'b') + "\"\n\n--" +
             std::string(90, 'b') + "\nContent-Type: image/png; name=long.png\n" + b64 + "\n" +
             Base64Lines(kPng) + "--" + std::string(90, 'b') + "--\n",
         "long.png=" + kPng},
        {"a byte order mark and CR CR LF line ends",
         "\xEF\xBB\xBF"
         "Content-Type: image/png; name=crcrlf.png\r\r\n"
         "Content-Transfer-Encoding: base64\r\r\n\r\r\n" +
             Base64Lines(kPng),
         "crcrlf.png=" + kPng},
        {"a header that ends at a line that is no field",
         OnePart("Content-Type: text/plain; name=nofield.txt", "not a field\nsecond"),
         "nofield.txt=not a field\nsecond"},
    };
    RunCases(cases);
}

TEST_F(MailReader, PartsNotSavedAreReportedOnceWithTheirReason) {
    const std::string b64 = "Content-Transfer-Encoding: base64\n";
    // The numbers in brackets are the notices' own. The message that there is no data follows
    // because nothing else was saved; the skip notice does not replace it.
    const Case cases[] = {
        {"a signature",
         OnePart("Content-Type: application/pgp-signature; name=signature.asc\n",
                 "-----BEGIN PGP SIGNATURE-----\nabc"),
         "skipped signature.asc (11) | no data"},
        {"an empty part", OnePart("Content-Type: application/pdf; name=empty.pdf\n" + b64, ""),
         "skipped empty.pdf (12) | no data"},
        {"an S/MIME message is saved: it is the only copy",
         "Content-Type: application/pkcs7-mime; name=smime.p7m\n" + b64 + "\n" + Base64Lines(kPdf),
         "smime.p7m=" + kPdf},
    };
    RunCases(cases);
}

TEST_F(MailReader, TypesChooseByKindMediaTypeOrPattern) {
    std::string text =
        kTop + "--XX\nContent-Type: image/png; name=a.png\nContent-Transfer-Encoding: base64\n\n" +
        Base64Lines(kPng) + "--XX\nContent-Type: text/calendar; name=i.ics\n\nBEGIN:VCALENDAR\n" +
        "--XX--\n";
    std::snprintf(app.type_patterns, sizeof app.type_patterns, "text/calendar");
    app.kinds_not_chosen = ~KindSet{0};
    EXPECT_EQ(Run(text), "skipped a.png (9) | i.ics=BEGIN:VCALENDAR");
    // This drops the first run's calls, which would otherwise show up in the second result, and
    // clears both choices, so they are set anew.
    SetUp();
    std::snprintf(app.type_patterns, sizeof app.type_patterns, "image/*");
    app.kinds_not_chosen = ~KindSet{0};
    EXPECT_EQ(Run(text), "a.png=" + kPng + " | skipped i.ics (9)");
    // app is global and outlives the fixture, so the choices are cleared for tests that do not set
    // them.
    app.type_patterns[0] = '\0';
    app.kinds_not_chosen = 0;
}

}  // namespace
