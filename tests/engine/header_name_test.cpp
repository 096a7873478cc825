/*
 * Checks which output name the engine proposes for a given input text. ProposalFor writes the text
 * to a file, runs the engine on it and returns the name from the first save prompt; most tests
 * compare that with a table or a literal. The names follow the 8.3 form: at most eight characters,
 * a dot and three more.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

// The proposal the engine makes for an input LETTER.TXT whose text is
// `text`, relative to the input's folder ("" when no prompt came).
std::string ProposalFor(const std::string& text, int* type = nullptr) {
    recording_host::Reset();
    // The queued cancel ends the run at its first prompt, so no output is written and one proposal
    // is all that is looked at. It has to follow Reset.
    recording_host::QueueSaveReply({recording_host::Answer::kCancel, ""});
    TempDir dir;
    RunFile(dir.Write("LETTER.TXT", text).c_str());
    auto saves = recording_host::CallsOf("save");
    if (saves.empty()) return "";
    EXPECT_EQ(saves[0].dir, dir.path());
    // Without a prompt the function has already returned, and the caller's type keeps its value.
    if (type) *type = saves[0].number;
    std::string proposal = saves[0].text;
    EXPECT_EQ(proposal.compare(0, dir.path().size(), dir.path()), 0) << proposal;
    return proposal.substr(dir.path().size());
}

struct NameCase {
    const char* what;
    std::string text;
    const char* proposal;
};

// Each text ends the body with a "-" or a line that is not base64, or simply stops. With
// holidaypicture.gif the first eight characters, holidayp, are kept and .gif is put behind them.
// Where the header gives no usable name, the base comes from LETTER.TXT and the extension from the
// signature: /9j/ gives .jpg.
const NameCase kNameCases[] = {
    {"quoted name", "Content-Type: image/jpeg; name=\"photo.jpg\"\r\n\r\n/9j/4AAQ\r\n--b\r\n",
     "photo.jpg"},
    {"cut to eight", "name=\"holidaypicture.gif\"\nR0lGODdhAQAB\n-", "holidayp.gif"},
    {"spaces become hyphens", "name=\"my pic.jpg\"\n/9j/\n-", "my-pic.jpg"},
    {"extension from the line's first dot",
     "Content-Type: application/x.zip; name=\"a.jpg\"\n/9j/\n-", "a.zip"},
    {"no header: input name and type", "R0lGODdhAQAB\n-", "LETTER.gif"},
    {"unquoted name", "name=tiny_jpeg.jpg\n/9j/\n-", "tiny_jpe.jpg"},
    {"unquoted name, whole", "name=clam.exe\nTVqQ\n-", "clam.exe"},
    {"unquoted name after a space", "name= photo.jpg\n/9j/\n-", "photo.jpg"},
    {"space before the quote", "name= \"photo.jpg\"\n/9j/\n-", "photo.jpg"},
    {"filename= matches too", "Content-Disposition: attachment; filename=\"doc.zip\"\nUEsDB\n-",
     "doc.zip"},
    {"first name= wins", "name=\"one.gif\"\nname=\"two.gif\"\nR0lGODdh\n-", "one.gif"},
    {"name= at the end of the line's text", "name=\nname=\"later.gif\"\nR0lGODdh\n-", "later.gif"},
    {"name without a dot takes the closing quote off", "name=\"readme\"\nTVqQ\n-", "readme"},
    {"name without a dot still takes the line's extension",
     "Content-Type: application/x.zip; name=\"readme\"\nTVqQ\n-", "readmezip"},
    {"eight characters then a quote get the dot", "name=\"abcdefgh\"\nTVqQ\n-", "abcdefgh."},
    {"two-letter extension stops at the quote", "name=\"a.ps\"\nJSFQUy\n-", "a.ps"},
    {"CR LF end the name", "name=\"abc\r\nTVqQ\n-", "abc"},
    {"slashes cannot leave the folder", "name=\"../../etc/passwd\"\nTVqQ\n-", ".._."},
    {"slash inside the name", "name=\"a/b\\c.zip\"\nUEsDB\n-", "a_b_c.zip"},
    {"control characters become underscores", "name=\"a\tb\x1b[1m.jpg\"\n/9j/\n-", "a_b_[1m.jpg"},
    {"a lone dot is the folder itself: not taken", "name=\".\"\n/9j/\n-", "LETTER.jpg"},
    {"two dots are the parent: not taken", "name=\"..\"\n/9j/\n-", "LETTER.jpg"},
    {"signature in a later piece of a long line", std::string(79, 'x') + "R0lGODdh\n-",
     "LETTER.gif"},
    {"a text line starting with TV is an EXE body", "TV is on\n", "LETTER.exe"},
};

TEST(HeaderName, ProposesNamesFromHeadersAndInput) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProposalFor(c.text), c.proposal);
    }
}

TEST(HeaderName, PrefixOnlyAtStartOfAPiece) {
    // 78 characters and then the prefix: the prefix straddles two pieces.
    EXPECT_EQ(ProposalFor(std::string(78, 'x') + "R0lGODdh\n"), "");
    int type = 0;
    EXPECT_EQ(ProposalFor("name=\"pic.gif\"\nR0lGODdhAQAB\n-", &type), "pic.gif");
    EXPECT_EQ(type, 2);
}

TEST(HeaderName, DotfileInputHasEmptyBaseName) {
    recording_host::Reset();
    recording_host::QueueSaveReply({recording_host::Answer::kCancel, ""});
    TempDir dir;
    // The name's only dot is its first character, so nothing stands before the extension that .bmp
    // replaces.
    RunFile(dir.Write(".profile", "QkAAAA\n").c_str());
    auto saves = recording_host::CallsOf("save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].text, dir.path() + ".bmp");
}

}  // namespace
