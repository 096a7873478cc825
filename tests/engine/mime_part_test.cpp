// The mail rules' names and part structure: which header fields name a
// part, how their values decode, and when a name is forgotten.

#include "mime_part.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iconv_charset.h"
#include "mime_params.h"
#include "safe_name.h"

namespace {

// The state is large: one per test, on the heap.
struct Tracker {
    std::unique_ptr<MimePart> part{new MimePart()};
    explicit Tracker(CharsetConverter convert = ConvertCharsetWithIconv) {
        part->convert = convert;
        MimePartReset(*part);
    }
    // Reads a message's lines up to the line "@@" (a body's first line) as
    // the mail reader reads headers: a line "--..." in a body starts the
    // next part's header. The name the part has there.
    std::string NameAtBody(const std::string& message) {
        bool in_header = true;
        std::size_t start = 0;
        while (start <= message.size()) {
            std::size_t end = message.find('\n', start);
            if (end == std::string::npos) end = message.size();
            std::string line = message.substr(start, end - start);
            start = end + 1;
            if (line == "@@") return in_header ? "" : part->header.name;
            std::size_t colon = 0;
            if (!in_header) {
                if (line.compare(0, 2, "--") == 0) {
                    MimeHeaderStart(*part);
                    in_header = true;
                }
            } else if (line.empty()) {
                MimeHeaderEnd(*part);
                in_header = false;
            } else if (line[0] == ' ' || line[0] == '\t') {
                MimeHeaderMore(*part, line.data(), line.size());
            } else if (MimeIsFieldLine(line.data(), line.size(), colon)) {
                MimeHeaderField(*part, line.data(), line.size(), colon);
            }
        }
        ADD_FAILURE() << "no @@ line";
        return "";
    }
};

std::string NameOf(const std::string& header) {
    Tracker tracker;
    return tracker.NameAtBody(header + "\n\n@@");
}

struct NameCase {
    const char* header;
    const char* name;
};

TEST(MimePartName, HeaderFieldsAndPreference) {
    const NameCase kCases[] = {
        {"Content-Type: image/png; name=\"a.png\"", "a.png"},
        {"Content-Type: image/png; name=plain.png", "plain.png"},
        {"Content-Type: text/plain; name=This is a test.txt", "This is a test.txt"},
        {"Content-Disposition: attachment; filename=attach/01", "attach_01"},
        {"Content-Disposition: ;\n filename=\"image001.png\"", "image001.png"},
        {"Content-Type: image/png; name = \"spaced.png\" ; x=1", "spaced.png"},
        {"content-type: IMAGE/PNG; NAME=\"Upper.png\"", "Upper.png"},
        // filename is preferred to name, wherever each stands.
        {"Content-Type: image/png; name=\"n.png\"\nContent-Disposition: attachment; "
         "filename=\"f.png\"",
         "f.png"},
        {"Content-Disposition: attachment; filename=\"f.png\"\nContent-Type: image/png; "
         "name=\"n.png\"",
         "f.png"},
        // Folded fields are joined; the break's blanks stay.
        {"Content-Disposition: attachment;\n\tfilename=\"folded.pdf\"", "folded.pdf"},
        {"Content-Type: application/pdf;\n name=\"two\n words.pdf\"", "two words.pdf"},
        // Other fields never name a part.
        {"X-Attachment: name=\"x.exe\"\nSubject: name=\"y.exe\"", ""},
        {"Content-Description: name=\"d.exe\"", ""},
        // Backslash stands for the next character in a quoted string.
        {"Content-Type: image/png; name=\"C:\\TEMP\\a.png\"", "C:TEMPa.png"},
        {"Content-Type: image/png; name=\"say \\\"hi\\\".png\"", "say \"hi\".png"},
        // Unsafe results.
        {"Content-Type: image/png; name=\"../../etc/passwd\"", ".._.._etc_passwd"},
        {"Content-Type: image/png; name=\"..\"", ""},
        {"Content-Type: image/png; name=\".\"", ""},
        {"Content-Type: image/png; name=\"\"", ""},
        // The last dot's extension, whole.
        {"Content-Type: application/zip; name=\"20160523_916527.jpg_.zip\"",
         "20160523_916527.jpg_.zip"},
        {"Content-Type: application/pdf; name=\"Quarterly-Report.pdf\"", "Quarterly-Report.pdf"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(NameOf(c.header), c.name);
    }
}

TEST(MimePartName, EncodedWordsAndRfc2231) {
    const NameCase kCases[] = {
        {"Content-Type: application/pdf; name=\"=?UTF-8?B?RsOpdi5wZGY=?=\"", "F\xC3\xA9v.pdf"},
        {"Content-Type: application/pdf; name==?UTF-8?B?RsOpdi5wZGY=?=", "F\xC3\xA9v.pdf"},
        {"Content-Type: text/plain; name=\"=?iso-8859-1?Q?caf=E9_menu.txt?=\"",
         "caf\xC3\xA9 menu.txt"},
        {"Content-Type: text/plain; name=\"=?windows-1252?Q?=80.txt?=\"", "\xE2\x82\xAC.txt"},
        // Through iconv, with a name mailers use that iconv does not know.
        {"Content-Type: image/jpeg; name=\"=?ks_c_5601-1987?B?u+fB+C5KUEc=?=\"",
         "\xEC\x82\xAC\xEC\xA7\x84.JPG"},
        {"Content-Type: text/plain; name=\"=?koi8-r?B?0NLJ18XU?=.txt\"",
         "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt"},
        // White space between two words is dropped; a character split between
        // two words comes out whole.
        {"Content-Type: text/plain; name=\"=?UTF-8?Q?a?= =?UTF-8?Q?b.txt?=\"", "ab.txt"},
        {"Content-Type: text/plain; name=\"=?UTF-8?Q?=C3?=\n =?UTF-8?Q?=A9.txt?=\"",
         "\xC3\xA9.txt"},
        // Text right after a word stays as it is; a word that follows other
        // text stays as written.
        {"Content-Type: text/plain; name=\"=?UTF-8?Q?report?=.pdf\"", "report.pdf"},
        {"Content-Type: text/plain; name=\"3d-=?UTF-8?Q?x?=om\"", "3d-=?UTF-8?Q?x?=om"},
        {"Content-Type: text/plain; name=\"my =?UTF-8?Q?x?=.txt\"", "my x.txt"},
        {"Content-Type: text/plain; name=\"=?UTF-8?Z?bad?=.txt\"", "=?UTF-8?Z?bad?=.txt"},
        // RFC 2231: charset, percent codes, continuations in any order.
        {"Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf",
         "\xE2\x82\xAC rates.pdf"},
        {"Content-Disposition: attachment; filename*=iso-8859-1'fr'caf%E9.txt", "caf\xC3\xA9.txt"},
        {"Content-Disposition: attachment;\n filename*0*=UTF-8''F%C3%A9v;\n filename*1=\".pdf\"",
         "F\xC3\xA9v.pdf"},
        {"Content-Disposition: attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "ab.txt"},
        // The extended form wins over the plain one.
        {"Content-Disposition: attachment; filename=\"plain.txt\"; filename*=UTF-8''ext.txt",
         "ext.txt"},
        // Raw 8-bit bytes are UTF-8; a byte that is not becomes U+FFFD.
        {"Content-Type: text/plain; name=\"F\xC3\xA9v.txt\"", "F\xC3\xA9v.txt"},
        {"Content-Type: text/plain; name=\"F\xE9v.txt\"", "F\xEF\xBF\xBDv.txt"},
        // Control characters of the decoded name, C1 included, become '_'.
        {"Content-Type: text/plain; name=\"a\xC2\x85"
         "b.txt\"",
         "a_b.txt"},
        {"Content-Type: text/plain; name=\"=?UTF-8?Q?a=0Ab=7F=C2=9Fc.txt?=\"", "a_b__c.txt"},
        {"Content-Type: text/plain; name=\"=?UTF-8?Q?a=2Fb=5Cc.txt?=\"", "a_b_c.txt"},
        {"Content-Disposition: attachment; filename*=UTF-8''..", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(NameOf(c.header), c.name);
    }
}

TEST(MimePartName, WithoutIconvOnlyBuiltInCharsetsConvert) {
    Tracker tracker(nullptr);
    EXPECT_EQ(tracker.NameAtBody("Content-Type: text/plain; name=\"=?iso-8859-1?Q?=E9?=.txt\""
                                 "\n\n@@"),
              "\xC3\xA9.txt");
    Tracker other(nullptr);
    // An unknown charset's bytes are read as UTF-8.
    EXPECT_EQ(other.NameAtBody("Content-Type: text/plain; name=\"=?koi8-r?Q?=D0?=.txt\"\n\n@@"),
              "\xEF\xBF\xBD.txt");
}

TEST(MimePartName, LongNamesAreCutKeepingTheExtension) {
    struct LongCase {
        std::string stem;
        std::string ext;
        std::string expected;
    };
    const std::string e_acute = "\xC3\xA9";
    std::string e200;
    for (int i = 0; i < 200; ++i) e200 += e_acute;
    const LongCase kCases[] = {
        {std::string(300, 'a'), ".jpg", std::string(251, 'a') + ".jpg"},
        {std::string(251, 'a'), ".jpg", std::string(251, 'a') + ".jpg"},
        // Cut at a character boundary: 251 bytes hold 125 two-byte characters.
        {e200, ".pdf", e200.substr(0, 250) + ".pdf"},
        // An extension too long to keep: the name is cut at its end.
        {"a", "." + std::string(300, 'x'), "a." + std::string(253, 'x')},
    };
    for (const auto& c : kCases) {
        std::string name = c.stem + c.ext;
        SCOPED_TRACE(name.size());
        std::string got = NameOf("Content-Type: image/jpeg; name=\"" + name + "\"");
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(got.size(), 255u);
    }
}

TEST(MimePartName, BelongsToItsOwnPart) {
    Tracker tracker;
    // An unrecognised PDF's name is not lent to the next part.
    EXPECT_EQ(tracker.NameAtBody("Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                                 "--b1\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                                 "Content-Transfer-Encoding: base64\n\nJVBERi0x\n"
                                 "--b1\nContent-Type: application/zip\n\n@@"),
              "");
    // A quoted-printable HTML line with name=3D names nothing.
    Tracker html;
    EXPECT_EQ(html.NameAtBody("Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                              "--b1\nContent-Type: text/html\n"
                              "Content-Transfer-Encoding: quoted-printable\n\n"
                              "<meta name=3D\"Generator\" content=3D\"x\">\n"
                              "--b1\nContent-Type: image/jpeg\n\n@@"),
              "");
}

}  // namespace
