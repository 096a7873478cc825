// korvex-cli's two rule sets: the mail rules by default, --classic, the kinds
// chosen with --types (kinds, media types, patterns), and what is said about
// a part not saved.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "transfer_encoders.h"

namespace {

using Strings = std::vector<std::string>;

// For a tag of up to 292 bytes the result is exactly 300 bytes: the eight signature bytes, the
// tag, then filler. Each filler byte is the low eight bits of seven times the length so far, so
// after "chart" (length 13) the first one is 91.
std::string PngBytes(const std::string& tag) {
    std::string bytes = std::string("\x89PNG\r\n\x1A\n", 8) + tag;
    while (bytes.size() < 300) bytes += static_cast<char>(bytes.size() * 7);
    return bytes;
}

// A PNG, a GIF and a text file, each named by its part's own header.
struct MixedMessage {
    std::string png = PngBytes("chart");
    std::string gif = GifBytes("logo");
    std::string notes = "Notes of the meeting, which nobody asked for.";
    // Must stay declared after png, gif and notes: default member initialisers run in declaration
    // order, and this one reads all three.
    std::string text = Message({{"Content-Type: image/png; name=\"Quarterly chart.png\"", png},
                                {"Content-Type: image/gif; name=\"logo.gif\"", gif},
                                {"Content-Type: text/plain; name=\"notes.txt\"", notes}});
};

// Gives the last column of an output line. It counts the decoded bytes of a part, not its encoded
// length in the message.
std::string Size(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes";
}

TEST(CliMailRules, AreTheDefaultAndClassicIsOneFlagAway) {
    ScratchDir dir;
    MixedMessage m;
    WriteFile(dir / "m.eml", m.text);

    CliResult mail = RunCliMail({"-y", "-o", dir / "mail", dir / "m.eml"});
    EXPECT_EQ(mail.status, 0) << mail.err;
    // Every attachment is saved, the text file of no known kind too.
    EXPECT_EQ(mail.out, dir / "mail/Quarterly chart.png\tPNG\t" + Size(m.png) + "\n" +
                            dir / "mail/logo.gif\tGIF87a\t" + Size(m.gif) + "\n" +
                            dir / "mail/notes.txt\ttext/plain\t" + Size(m.notes) + "\n");
    EXPECT_EQ(mail.err, "");
    // The printed lines prove only names and sizes, so the saved bytes are compared as well.
    EXPECT_EQ(ReadFile(dir / "mail/notes.txt"), m.notes);
    EXPECT_EQ(ReadFile(dir / "mail/Quarterly chart.png"), m.png);
    EXPECT_EQ(ReadFile(dir / "mail/logo.gif"), m.gif);

    // The classic rules know no PNG; the PNG's name goes to the next part.
    CliResult classic = RunCliMail({"--classic", "-y", "-o", dir / "classic", dir / "m.eml"});
    EXPECT_EQ(classic.status, 0) << classic.err;
    // The name is cut to its first eight characters, "Quarterly chart" becoming "Quarterl", and
    // keeps .png although the bytes are a GIF. One line is the whole output: the text file is
    // neither saved nor mentioned.
    EXPECT_EQ(classic.out, dir / "classic/Quarterl.png\tGIF\t" + Size(m.gif) + "\n");
    EXPECT_EQ(classic.err, "");
}

struct TypesCase {
    const char* what;
    Strings options;
    std::string out;  // with %D for the output folder
    std::string err;  // with %F for the input
};

TEST(CliMailRules, TypesChooseTheKindsSaved) {
    ScratchDir dir;
    MixedMessage m;
    WriteFile(dir / "m.eml", m.text);
    // The expected lines hold placeholders because each case below saves into a folder of its own,
    // known only inside the loop.
    const std::string png_line = "%D/Quarterly chart.png\tPNG\t" + Size(m.png) + "\n";
    const std::string gif_line = "%D/logo.gif\tGIF87a\t" + Size(m.gif) + "\n";
    const std::string notes_line = "%D/notes.txt\ttext/plain\t" + Size(m.notes) + "\n";
    const std::string png_skipped =
        "korvex-cli: %F: skipped Quarterly chart.png (kind not chosen)\n";
    const std::string notes_skipped = "korvex-cli: %F: skipped notes.txt (kind not chosen)\n";
    // Lines and notices are each expected in message order. Kind names match in any letter case
    // (gif87a finds GIF87a), and a media type also reaches a part of no known kind, as text/plain
    // does notes.txt.
    const TypesCase cases[] = {
        {"all", {"--types=all"}, png_line + gif_line + notes_line, ""},
        {"one kind", {"--types=gif87a"}, gif_line, png_skipped + notes_skipped},
        {"the classic eight", {"--types=classic"}, gif_line, png_skipped + notes_skipped},
        {"a list", {"--types", "PNG,classic"}, png_line + gif_line, notes_skipped},
        {"a media type",
         {"--types=text/plain"},
         notes_line,
         png_skipped + "korvex-cli: %F: skipped logo.gif (kind not chosen)\n"},
        {"a pattern matches a kind by its media type",
         {"--types=image/*"},
         png_line + gif_line,
         notes_skipped},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, out1 to out6. In a shared one the names saved by an earlier
        // case would be taken, and later parts would be renamed.
        std::string out = dir / ("out" + std::to_string(++run));
        Strings args = c.options;
        // Appended after the case's options, so that "--types" and its separate value in the list
        // case stay side by side.
        args.insert(args.end(), {"-y", "-o", out, dir / "m.eml"});
        CliResult r = RunCliMail(args);
        auto fill = [&](std::string text) {
            // Each search starts again at the beginning, so the loop ends only if the path put in
            // does not itself contain the placeholder.
            for (std::size_t at; (at = text.find("%D")) != std::string::npos;)
                text.replace(at, 2, out);
            for (std::size_t at; (at = text.find("%F")) != std::string::npos;)
                text.replace(at, 2, dir / "m.eml");
            return text;
        };
        EXPECT_EQ(r.status, 0) << r.err;  // a skipped part is a notice, not a failure
        EXPECT_EQ(r.out, fill(c.out));
        EXPECT_EQ(r.err, fill(c.err));
    }
}

TEST(CliMailRules, SkippedPartsInTheListAndAsJsonEvents) {
    ScratchDir dir;
    MixedMessage m;
    WriteFile(dir / "m.eml", m.text);

    // Without -o the part's path lies beside the input. The dry run has to come first: once the
    // save has made logo.gif, the list would have to propose another name.
    CliResult list = RunCliMail({"--list", "--types=GIF87a", dir / "m.eml"});
    CliResult save = RunCliMail({"--yes", "--types=GIF87a", dir / "m.eml"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The lines and notices of a save.
    EXPECT_EQ(list.out, dir / "logo.gif\tGIF87a\t" + Size(m.gif) + "\n");
    EXPECT_EQ(list.out, save.out);
    EXPECT_EQ(list.err, "korvex-cli: " + dir / "m.eml" +
                            ": skipped Quarterly chart.png (kind not chosen)\n"
                            "korvex-cli: " +
                            dir / "m.eml" + ": skipped notes.txt (kind not chosen)\n");
    EXPECT_EQ(list.err, save.err);

    CliResult json =
        RunCliMail({"--json", "-y", "--types=GIF87a", "-o", dir / "out", dir / "m.eml"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The path is pasted in unescaped, so the scratch folder's name must hold nothing that JSON
    // would escape.
    const std::string input = "\"input\":\"" + dir / "m.eml" + "\"";
    // Both skipped parts carry a null index and the id 9, so only the name tells these two events
    // apart. The search stops at the opening of "message", whose contents are not checked here.
    EXPECT_NE(json.out.find("{\"event\":\"skipped\"," + input +
                            ",\"index\":null,\"id\":9,\"name\":\"Quarterly "
                            "chart.png\",\"reason\":\"kind not chosen\",\"message\":{"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"event\":\"skipped\"," + input +
                            ",\"index\":null,\"id\":9,\"name\":\"notes.txt\",\"reason\":\"kind "
                            "not chosen\",\"message\":{"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"type_name\":\"GIF87a\""), std::string::npos) << json.out;
}

TEST(CliMailRules, WrongTypesAreUsageErrors) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", MixedMessage().text);
    // Only the entry that is wrong is quoted back: JPEG passes and bogus is named. An empty list
    // counts as one empty entry, and a media type needs something after its slash.
    const struct {
        Strings args;
        std::string err;
    } cases[] = {
        {{"--types=JPEG,bogus", dir / "m.eml"},
         "korvex-cli: unknown kind or media type 'bogus' in --types (see --help for the "
         "kinds)\n"},
        {{"--types=", dir / "m.eml"},
         "korvex-cli: unknown kind or media type '' in --types (see --help for the kinds)\n"},
        {{"--types=image/", dir / "m.eml"},
         "korvex-cli: unknown kind or media type 'image/' in --types (see --help for the "
         "kinds)\n"},
        {{"--classic", "--types=PNG", dir / "m.eml"},
         "korvex-cli: --types chooses kinds of the mail rules, not of --classic\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        CliResult r = RunCliMail(c.args);
        EXPECT_EQ(r.status, 2);
        // The hint is common to all four errors, so the table holds just the first line of each.
        EXPECT_EQ(r.err, c.err + "Try 'korvex-cli --help' for more information.\n");
        EXPECT_EQ(r.out, "");
    }
    CliResult help = RunCliMail({"--help"});
    // The last two texts are runs of neighbouring kinds, so they pin the order and the single
    // spaces of the help's list too.
    for (const char* text : {"--classic", "--types=LIST", " JPEG GIF87a BMP", " HEIC MP4 ELF RTF"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace

// A real program posted as a four-part yEnc set over the messages of an
// mbox, out of order, a repost of one part among them: one file, whole.
TEST(CliMailRules, YencPartsOverAnMboxAreJoinedIntoOneFile) {
    ScratchDir dir;
    const std::string program = ReadFile(KORVEX_CLI_PATH);
    ASSERT_GT(program.size(), 100000u);
    std::string mbox;
    // Part 2 comes twice and part 3 last, so the set is complete only with the fifth message.
    for (std::size_t part : {2, 4, 1, 2, 3}) {
        mbox += "From poster@example.org Mon Jan  1 00:00:00 2024\nSubject: program (" +
                std::to_string(part) + "/4)\n\nA part of it:\n" +
                YencEncodePart(program, "program.bin", part, 4) + "\n";
    }
    WriteFile(dir / "posts.mbox", mbox);

    CliResult run = RunCliMail({"-y", "-o", dir / "out", dir / "posts.mbox"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Only the path column is compared, up to the first tab; the kind reported for the program is
    // left open.
    EXPECT_EQ(run.out.substr(0, run.out.find('\t')), dir / "out/program.bin");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binaries on a mismatch.
    EXPECT_TRUE(ReadFile(dir / "out/program.bin") == program);
}
