// korvex-cli run as a program: where parts land, what it prints, how it
// fails. Each test runs the real binary on a message it writes itself.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "program_run.h"

namespace {

using Strings = std::vector<std::string>;

// The name goes between the quotes as it is, without escaping, so a quote inside it would end the
// header's value early.
std::string GifPart(const std::string& name) {
    return "Content-Type: image/gif; name=\"" + name + "\"";
}

// A message of three kinds of part, as most tests use it.
struct ThreeParts {
    // Members are initialised in the order of declaration, and text is built from the other three,
    // so it has to stay last.
    std::string gif = GifBytes("first");
    std::string bmp = BmpBytes("second");
    std::string zip = ZipBytes("third");
    std::string text = Message({{GifPart("a.gif"), gif},
                                {"Content-Type: image/bmp; name=\"b.bmp\"", bmp},
                                {"Content-Type: application/zip; name=\"c.zip\"", zip}});
};

TEST(CliSave, SavesEveryPartInOrderIntoTheOutputFolder) {
    ScratchDir dir;
    ThreeParts parts;
    WriteFile(dir / "mail.eml", parts.text);
    std::string out = dir / "out";

    CliResult r = RunCli({"--yes", "-o", out, dir / "mail.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar and no chatter through a pipe
    // Each line is path, tab, type, tab, decoded size. The GIF part has 6 signature bytes, 5 of
    // "first" and 256 byte values, so its line ends in "267 bytes"; the BMP gives 264 and the ZIP
    // 265.
    EXPECT_EQ(r.out, out + "/a.gif\tGIF\t" + std::to_string(parts.gif.size()) + " bytes\n" + out +
                         "/b.bmp\tBITMAP\t" + std::to_string(parts.bmp.size()) + " bytes\n" + out +
                         "/c.zip\tZIP\t" + std::to_string(parts.zip.size()) + " bytes\n");
    EXPECT_EQ(ReadFile(out + "/a.gif"), parts.gif);
    EXPECT_EQ(ReadFile(out + "/b.bmp"), parts.bmp);
    EXPECT_EQ(ReadFile(out + "/c.zip"), parts.zip);
    EXPECT_EQ(Tree(out), (Strings{"a.gif", "b.bmp", "c.zip"}));  // no temporary left
}

// The program is started in a second, empty folder. That separates "beside the input" from "in the
// current folder": a part saved in the wrong one of the two would show up in the listing of
// elsewhere, which must stay empty.
TEST(CliSave, WithoutOutputFolderSavesBesideTheInputUnderItsNames) {
    ScratchDir dir;
    ScratchDir elsewhere;
    ::mkdir((dir / "in").c_str(), 0755);
    std::string gif = GifBytes("named");
    std::string wav = WavBytes("unnamed");
    // The second part has no name= header: the input's base name and the
    // type's extension name it.
    WriteFile(dir / "in/letter.txt", Message({{GifPart("photo.gif"), gif}, {"", wav}}));

    CliResult r = RunCli({"--yes", dir / "in/letter.txt"}, elsewhere.path());

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "in/photo.gif"), gif);
    EXPECT_EQ(ReadFile(dir / "in/letter.wav"), wav);
    EXPECT_TRUE(Tree(elsewhere.path()).empty());
}

// The program runs inside the scratch folder, so the printed path must be the "a/b/c" it was
// given, not an absolute one. None of the three folder levels exists beforehand.
TEST(CliSave, RelativeInputAndFolderGiveRelativePaths) {
    ScratchDir dir;
    std::string gif = GifBytes("x");
    WriteFile(dir / "m.eml", Message({{GifPart("p.gif"), gif}}));

    CliResult r = RunCli({"-y", "-o", "a/b/c", "m.eml"}, dir.path());

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a/b/c/p.gif\tGIF\t" + std::to_string(gif.size()) + " bytes\n");
    EXPECT_EQ(ReadFile(dir / "a/b/c/p.gif"), gif);  // missing folders were created
}

TEST(CliSave, OutputFolderThatCannotBeMadeIsReportedAndNothingRuns) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("p.gif"), GifBytes("x")}}));
    WriteFile(dir / "file", "not a folder");

    // "file" is a regular file, so no folder can be made below it. The input is named twice on
    // purpose: a run that carried on to the next input would print the message again or leave a
    // part behind.
    CliResult r = RunCli({"-y", "-o", dir / "file/sub", dir / "m.eml", dir / "m.eml"});

    EXPECT_EQ(r.status, 2);
    // Said once, with the reason, and no other input is started.
    EXPECT_EQ(r.err, "korvex-cli: " + dir / "file/sub" +
                         ": cannot create the output folder (Not a directory)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Tree(dir.path()), (Strings{"file", "m.eml"}));
}

// What stands at the part's path before the run, and what must hold after.
struct CollisionCase {
    const char* label;
    Strings extra_args;
    // A plain function pointer, so that the test can compare it with PlainFile to learn which
    // set-up was used; a std::function could not be compared like that.
    void (*prepare)(const ScratchDir&);
    const char* saved_as;        // where the new part must be
    Strings tree_after;          // everything in out/ afterwards
    const char* victim_content;  // what out/../victim must still hold ("" = no victim)
};

void PlainFile(const ScratchDir& d) {
    WriteFile(d / "out/a.gif", "old");
}
// With a.gif and a-1.gif both taken, the number has to go up once more, to a-2.gif.
void FileAndFirstFreeName(const ScratchDir& d) {
    WriteFile(d / "out/a.gif", "old");
    WriteFile(d / "out/a-1.gif", "older");
}
// The target is relative to out/, so the link points at a "nowhere" in the scratch folder that
// does not exist. A check that follows links would take the name for free, and opening it for
// writing would then create the file outside out/.
void DanglingLink(const ScratchDir& d) {
    ::symlink("../nowhere", (d / "out/a.gif").c_str());
}
// The victim lies outside out/ and is reachable only through the link. Its content shows whether a
// save wrote through the link, with --force as well as without.
void LinkToVictim(const ScratchDir& d) {
    WriteFile(d / "victim", "precious");
    ::symlink("../victim", (d / "out/a.gif").c_str());
}
void FolderInTheWay(const ScratchDir& d) {
    ::mkdir((d / "out/a.gif").c_str(), 0755);
}

// Each row gets a fresh scratch folder, so no leftovers carry over. The listing of out/ is
// compared whole, which also catches a temporary file left behind and a link that was replaced
// when it should have stayed.
TEST(CliSave, NeverReplacesWithoutForceAndNeverFollowsLinks) {
    const CollisionCase cases[] = {
        {"existing file", {}, PlainFile, "a-1.gif", {"a-1.gif", "a.gif"}, ""},
        {"first free name taken too",
         {},
         FileAndFirstFreeName,
         "a-2.gif",
         {"a-1.gif", "a-2.gif", "a.gif"},
         ""},
        {"dangling link", {}, DanglingLink, "a-1.gif", {"a-1.gif", "a.gif -> ../nowhere"}, ""},
        {"link to a file",
         {},
         LinkToVictim,
         "a-1.gif",
         {"a-1.gif", "a.gif -> ../victim"},
         "precious"},
        {"force replaces a file", {"--force"}, PlainFile, "a.gif", {"a.gif"}, ""},
        {"force replaces the link itself", {"-f"}, LinkToVictim, "a.gif", {"a.gif"}, "precious"},
        {"folder in the way", {}, FolderInTheWay, "a-1.gif", {"a-1.gif", "a.gif/"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ::mkdir((dir / "out").c_str(), 0755);
        c.prepare(dir);
        std::string gif = GifBytes("new");
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
        Strings args = c.extra_args;
        args.insert(args.end(), {"-y", "-o", dir / "out", dir / "m.eml"});

        CliResult r = RunCli(args);

        EXPECT_EQ(r.status, 0) << r.err;
        // The scratch folder's / binds tighter than +, so the path is joined first and the rest is
        // appended as text: out, then "/", then for example "a-1.gif".
        EXPECT_EQ(ReadFile(dir / "out" + "/" + c.saved_as), gif);
        EXPECT_EQ(Tree(dir / "out"), c.tree_after);
        if (c.victim_content[0] != '\0') {
            EXPECT_EQ(ReadFile(dir / "victim"), c.victim_content);
        }
        // The conversion to std::string makes this compare the text; two const char pointers would
        // compare addresses. Rows with --force keep the name a.gif and so skip the rename checks.
        if (std::string(c.saved_as) != "a.gif") {
            // The rename is said, and what stood there is untouched.
            EXPECT_NE(r.err.find("exists; saving as " + dir / "out/" + c.saved_as),
                      std::string::npos)
                << r.err;
            if (c.prepare == PlainFile) {
                EXPECT_EQ(ReadFile(dir / "out/a.gif"), "old");
            }
        }
    }
}

// Force may replace files and links but not a folder. Position 0 means the message is the first
// thing on standard error, and the listing shows that neither a part under another name nor a
// temporary file was left.
TEST(CliSave, ForceOntoAFolderIsReportedAndLeavesIt) {
    ScratchDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    ::mkdir((dir / "out/a.gif").c_str(), 0755);
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("new")}}));

    CliResult r = RunCli({"-yf", "-o", dir / "out", dir / "m.eml"});

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("korvex-cli: " + dir / "out/a.gif" + ": Unable to Open Output File"), 0u)
        << r.err;
    EXPECT_EQ(Tree(dir / "out"), (Strings{"a.gif/"}));
}

// The output folder is empty at the start, so the name collision comes from the run itself: the
// second part meets the a.gif that the first one just wrote and becomes a-1.gif.
TEST(CliSave, TwoPartsOfOneNameBothKept) {
    ScratchDir dir;
    std::string first = GifBytes("1"), second = GifBytes("2");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), first}, {GifPart("a.gif"), second}}));

    CliResult r = RunCli({"-y", "-o", dir / "out", dir / "m.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/a.gif"), first);
    EXPECT_EQ(ReadFile(dir / "out/a-1.gif"), second);
}

TEST(CliSave, HostileHeaderNamesStayInsideTheOutputFolder) {
    // These cover relative and absolute paths, backslashes, names made only of dots, an unquoted
    // filename and control bytes. The name that each one ends up with is left open; the test asks
    // only for a single entry directly in the output folder with the right bytes.
    const char* kHeaders[] = {
        "Content-Type: image/gif; name=\"../../x.gif\"",
        "Content-Type: image/gif; name=\"/etc/passwd\"",
        "Content-Type: image/gif; name=\"a/b/c.gif\"",
        "Content-Type: image/gif; name=\"..\\..\\x.gif\"",
        "Content-Type: image/gif; name=\"..\"",
        "Content-Type: image/gif; name=\".\"",
        "Content-Type: image/gif; name=\"...\"",
        "Content-Disposition: attachment; filename=../../../evil.gif",
        "Content-Type: image/gif; name=\"\x1b[2J\x7f.gif\"",
    };
    for (const char* header : kHeaders) {
        SCOPED_TRACE(header);
        // The output folder sits two levels deep so that an escape shows. From box/out,
        // "../../x.gif" would land in the scratch folder itself and appear in its full listing.
        // "../../../evil.gif" would leave even that folder, but then box/out would hold nothing
        // and the count of one would fail.
        ScratchDir dir;
        ::mkdir((dir / "box").c_str(), 0755);
        ::mkdir((dir / "in").c_str(), 0755);
        std::string gif = GifBytes("hostile");
        WriteFile(dir / "in/m.eml", Message({{header, gif}}));

        CliResult r = RunCli({"-y", "-o", dir / "box/out", dir / "in/m.eml"});

        EXPECT_EQ(r.status, 0) << r.err;
        Strings saved = Tree(dir / "box/out");
        // An ASSERT, because the lines after it read saved[0], which does not exist when nothing
        // was saved. "a/b/c.gif" taken literally would give three entries here: two folders and
        // the file.
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].find('/'), std::string::npos) << saved[0];
        EXPECT_EQ(ReadFile(dir / "box/out/" + saved[0]), gif);
        EXPECT_EQ(Tree(dir.path()),
                  (Strings{"box/", "box/out/", "box/out/" + saved[0], "in/", "in/m.eml"}));
        EXPECT_EQ(r.out, dir / "box/out/" + saved[0] + "\tGIF\t" + std::to_string(gif.size()) +
                             " bytes\n");
    }
}

// The expected lines are put together exactly as for a save, with paths in an output folder that
// is never created. The listing runs without --yes.
TEST(CliList, ShowsWhatASaveWouldAndWritesNothing) {
    ScratchDir dir;
    ThreeParts parts;
    WriteFile(dir / "mail.eml", parts.text);
    std::string out = dir / "out";
    std::string expected = out + "/a.gif\tGIF\t" + std::to_string(parts.gif.size()) + " bytes\n" +
                           out + "/b.bmp\tBITMAP\t" + std::to_string(parts.bmp.size()) +
                           " bytes\n" + out + "/c.zip\tZIP\t" + std::to_string(parts.zip.size()) +
                           " bytes\n";

    CliResult r = RunCli({"--list", "-o", out, dir / "mail.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);                          // the lines of a save
    EXPECT_EQ(Tree(dir.path()), (Strings{"mail.eml"}));  // not even the output folder
}

// A dry run names the paths a save would take, renames included: equal
// lines on standard output, equal notices on standard error.
TEST(CliList, PathsAreThoseOfARealRun) {
    struct ListCase {
        const char* label;
        Strings args;
    };
    const ListCase cases[] = {
        {"beside the input, one name taken", {}},
        {"into a folder with a name taken", {"-o", "out"}},
        {"into a folder that does not exist yet", {"-o", "new/deeper"}},
        {"with force", {"-f", "-o", "out"}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Two folders with the same content are needed because the save changes its own. The
        // listing cannot lean on files already written: beside the input, a.gif is taken, so the
        // first part becomes a-1.gif, and the second must become a-2.gif although no a-1.gif
        // exists on disk. The unnamed part takes the input's base name, m.bmp.
        ScratchDir listed, saved;
        for (const ScratchDir* dir : {&listed, &saved}) {
            ::mkdir((*dir / "out").c_str(), 0755);
            WriteFile(*dir / "a.gif", "old");
            WriteFile(*dir / "out/a.gif", "old");
            // Two parts of one name, then one named after the input.
            WriteFile(*dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("1")},
                                               {GifPart("a.gif"), GifBytes("2")},
                                               {"", BmpBytes("3")}}));
        }
        // Relative paths, so the two runs print the same.
        auto args_for = [&](const char* mode) {
            Strings args{mode};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("m.eml");
            return args;
        };
        Strings before = Tree(listed.path());

        CliResult list = RunCli(args_for("--list"), listed.path());
        CliResult save = RunCli(args_for("--yes"), saved.path());

        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(save.status, 0) << save.err;
        // Without this, two runs that both printed nothing would count as equal.
        EXPECT_NE(list.out, "");
        EXPECT_EQ(list.out, save.out);
        EXPECT_EQ(list.err, save.err);
        EXPECT_EQ(Tree(listed.path()), before);
    }
}

// One command line and what it must give. The two texts are searched for anywhere in the output,
// so a row can quote just the part that matters, while an empty text is strict: that stream must
// then be empty.
struct StatusCase {
    const char* label;
    Strings args;  // "@" stands for the scratch folder's path + "/"
    int status;
    const char* err_holds;  // "" = standard error must be empty
    const char* out_holds;
};

// Every '@' is replaced, wherever it stands: "@out" becomes the folder's path + "/out", and
// "-yo@out" keeps its option letters in front. A lone "@" gives the folder with a trailing slash,
// and the expected message for a folder as input carries the same slash. An empty argument stays
// empty, which the row for an empty output folder relies on.
std::string Expand(const std::string& text, const ScratchDir& dir) {
    std::string result;
    for (char c : text) result += c == '@' ? dir.path() + "/" : std::string(1, c);
    return result;
}

TEST(CliStatus, ExitStatusAndMessages) {
    // The rows fix three results: 0 when parts were found, even if another input had none; 1 when
    // no input held a part; 2 for any error. An error outweighs a success in either order, yet the
    // good input is still processed: a missing file before or after good.eml gives 2 together with
    // the line for g.gif.
    const StatusCase cases[] = {
        {"no operand", {}, 2, "korvex-cli: missing file operand\nTry 'korvex-cli --help'", ""},
        {"unknown short option", {"-yx", "@good.eml"}, 2, "invalid option -- 'x'", ""},
        {"unknown long option", {"--bogus", "@good.eml"}, 2, "unrecognized option '--bogus'", ""},
        {"short option without its value",
         {"@good.eml", "-o"},
         2,
         "option requires an argument -- 'o'",
         ""},
        {"long option without its value",
         {"@good.eml", "--output-dir"},
         2,
         "option '--output-dir' requires an argument",
         ""},
        {"value for a flag",
         {"--yes=1", "@good.eml"},
         2,
         "option '--yes' doesn't allow an argument",
         ""},
        {"empty output folder", {"-o", "", "@good.eml"}, 2, "output folder name is empty", ""},
        {"help", {"--help"}, 0, "", "Usage: korvex-cli [OPTION]... FILE..."},
        {"help wins over a bad later option", {"-h", "--bogus"}, 0, "", "Usage: korvex-cli"},
        {"version", {"-V"}, 0, "", "korvex-cli (Korvex) "},
        {"version names the licence", {"--version"}, 0, "", "\nLicense MIT: "},
        {"good input", {"-y", "-o", "@out", "@good.eml"}, 0, "", "@out/g.gif\tGIF\t"},
        {"listed", {"-l", "-o", "@out", "@good.eml"}, 0, "", "@out/g.gif\tGIF\t"},
        {"missing input",
         {"-y", "@missing.eml"},
         2,
         "korvex-cli: @missing.eml: Unable to Open Input File (No such file or directory)\n",
         ""},
        {"a folder as input",
         {"-y", "@"},
         2,
         "korvex-cli: @: Unable to Open Input File (Is a directory)\n",
         ""},
        {"input without parts",
         {"-y", "@plain.txt"},
         1,
         "korvex-cli: @plain.txt: No Data to Decode\n",
         ""},
        {"one input with parts, one without",
         {"-y", "-o", "@out", "@plain.txt", "@good.eml"},
         0,
         "@plain.txt: No Data to Decode",
         "@out/g.gif\tGIF\t"},
        {"missing input before a good one",
         {"-y", "-o", "@out", "@missing.eml", "@good.eml"},
         2,
         "@missing.eml: Unable to Open Input File",
         "@out/g.gif\tGIF\t"},
        {"missing input after a good one",
         {"-y", "-o", "@out", "@good.eml", "@missing.eml"},
         2,
         "@missing.eml: Unable to Open Input File",
         "@out/g.gif\tGIF\t"},
        {"a part that cannot be saved",
         {"-y", "-f", "-o", "@", "@good.eml", "@good.eml"},
         2,
         "@g.gif: Unable to Open Output File",
         ""},
        {"a folder read recursively",
         {"-y", "-r", "-o", "@out", "@sub"},
         0,
         "",
         "@out/g.gif\tGIF\t"},
        // As grep -r: the inputs of a walk that hold nothing go unmentioned.
        {"a folder of inputs without parts", {"-y", "-r", "@plain"}, 1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // All rows share one set of files, written anew for each: a message with one part, a
        // letter without parts, and a folder holding a copy of each for the recursive rows. Most
        // rows save to out, away from the folder named g.gif that blocks the part's path when the
        // output folder is the scratch folder itself.
        WriteFile(dir / "good.eml", Message({{GifPart("g.gif"), GifBytes("g")}}));
        WriteFile(dir / "plain.txt", "Just a letter.\r\nNo attachments here.\r\n");
        ::mkdir((dir / "sub").c_str(), 0755);
        WriteFile(dir / "sub/good.eml", ReadFile(dir / "good.eml"));
        ::mkdir((dir / "plain").c_str(), 0755);
        WriteFile(dir / "plain/plain.txt", ReadFile(dir / "plain.txt"));
        // With -f the part's path is a folder: it cannot be opened.
        ::mkdir((dir / "g.gif").c_str(), 0755);
        Strings args;
        for (const auto& a : c.args) args.push_back(Expand(a, dir));

        CliResult r = RunCli(args);

        EXPECT_EQ(r.status, c.status);
        std::string err_holds = Expand(c.err_holds, dir);
        if (err_holds.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(err_holds), std::string::npos) << r.err;
        }
        if (c.out_holds[0] == '\0') {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(Expand(c.out_holds, dir)), std::string::npos) << r.out;
        }
    }
}

// The forms cover clustered letters, a value attached to its letter, options after the operand,
// long names with "=", shortened long names and "--". Each must leave the same file at out/p.gif,
// and each starts in a fresh folder so that an earlier form cannot supply it.
TEST(CliOptions, GnuFormsAllMeanTheSame) {
    const Strings kForms[] = {
        {"-yo", "@out", "@m.eml"},
        {"-yo@out", "@m.eml"},
        {"@m.eml", "--yes", "--output-dir=@out"},
        {"--ye", "--out", "@out", "@m.eml"},  // unique abbreviations
        {"-y", "-o", "@out", "--", "@m.eml"},
    };
    for (const auto& form : kForms) {
        ScratchDir dir;
        std::string gif = GifBytes("form");
        WriteFile(dir / "m.eml", Message({{GifPart("p.gif"), gif}}));
        Strings args;
        for (const auto& a : form) args.push_back(Expand(a, dir));
        // The forms have no label, so the expanded arguments identify the one that failed.
        SCOPED_TRACE(::testing::PrintToString(args));

        CliResult r = RunCli(args);

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(dir / "out/p.gif"), gif);
    }
}

TEST(CliOptions, DoubleDashLetsAFileNameStartWithADash) {
    ScratchDir dir;
    std::string gif = GifBytes("dash");
    WriteFile(dir / "-m.eml", Message({{GifPart("p.gif"), gif}}));

    // The name has to be given relative to the current folder; with the scratch path in front it
    // would no longer start with a dash. Without "--" it is read as a cluster of option letters
    // and stops at 'm'. With it, the part is saved beside the input, as there is no -o.
    CliResult without = RunCli({"-y", "-m.eml"}, dir.path());
    CliResult with = RunCli({"-y", "--", "-m.eml"}, dir.path());

    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("invalid option -- 'm'"), std::string::npos) << without.err;
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(ReadFile(dir / "p.gif"), gif);
}

// A walk names only the inputs with something to say; one named on the
// command line is still reported, and --json reports every input.
TEST(CliStatus, WalkedInputsWithoutPartsGoUnmentioned) {
    ScratchDir dir;
    ::mkdir((dir / "box").c_str(), 0755);
    ::mkdir((dir / "box/cur").c_str(), 0755);
    WriteFile(dir / "box/cur/1.eml", "Just a letter.\r\n");
    // The one message with a part stands between two letters without any, so the walk has to go on
    // past an empty input to find it. Its line gives 263 bytes: 6 + 1 + 256. That one part is also
    // what makes the status 0.
    WriteFile(dir / "box/cur/2.eml", Message({{GifPart("g.gif"), GifBytes("g")}}));
    WriteFile(dir / "box/cur/3.eml", "Another letter.\r\n");
    WriteFile(dir / "named.eml", "A letter named on the command line.\r\n");

    // (The parts of a walked folder go to the current folder.)
    CliResult r = RunCli({"-l", "-r", dir / "box", dir / "named.eml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "g.gif\tGIF\t" + std::to_string(GifBytes("g").size()) + " bytes\n");
    EXPECT_EQ(r.err, "korvex-cli: " + dir / "named.eml" + ": No Data to Decode\n");

    CliResult json = RunCli({"-l", "-r", "--json", dir / "box"});
    EXPECT_EQ(json.status, 0);
    // The output is searched as text, not parsed, so the order of the keys and the absence of
    // spaces are checked along with the values.
    for (const char* input : {"box/cur/1.eml", "box/cur/3.eml"})
        EXPECT_NE(json.out.find("\"input\":\"" + dir / input + "\",\"index\":null,\"id\":4"),
                  std::string::npos)
            << json.out;
}

// A reader that goes away (korvex-cli -l ... | head) ends the program by
// SIGPIPE, as it ends cat, with nothing said about it.
TEST(CliStatus, ReaderGoneEndsItQuietlyBySigpipe) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("p.gif"), GifBytes("x")}}));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the only reading end closed before the program starts, its first write to the pipe
    // meets a broken pipe every time, whatever the timing.
    close(ends[0]);  // gone before anything is written
    ProgramOptions options;
    options.stdout_fd = ends[1];
    options.stderr_path = dir / "err";
    // A signal that is ignored stays ignored across exec. If the test process ignored SIGPIPE, the
    // child's write would return an error and the program would not be ended by the signal.
    options.default_signals = true;
    StartedProgram started = StartProgram(CliPath(), {"-l", dir / "m.eml"}, options);
    // The parent lets go of its writing end only after the start, since the child needs it as its
    // standard output.
    close(ends[1]);
    ProgramResult r = WaitProgram(started);
    EXPECT_EQ(r.signal, SIGPIPE) << r.status;
    EXPECT_EQ(ReadFile(dir / "err"), "");
}

// Every write to /dev/full fails for lack of space. The output is a single short line, so a
// buffering program may meet the error only when it flushes at the end; it must still notice it
// and return 2, although the part itself can be saved.
TEST(CliStatus, FailingStandardOutputIsAnError) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("p.gif"), GifBytes("x")}}));

    CliResult r = RunCli({"-y", "-o", dir / "out", dir / "m.eml"}, "", "/dev/full");

    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("korvex-cli: standard output: No space left on device"), std::string::npos)
        << r.err;
}

// The README's main command: the shipped sample is what its script makes,
// and every attachment comes out whole.
TEST(CliSample, ShippedSampleIsItsScriptsOutputAndExtractsWhole) {
    ScratchDir dir;
    std::string source = KORVEX_SOURCE_DIR;
    // The generator writes the message; its functions give each attachment.
    WriteFile(dir / "attachments.py",
              "import sys\n"
              "sys.dont_write_bytecode = True  # keep the source tree clean\n"
              "sys.path.insert(0, sys.argv[1])\n"
              "import make_sample\n"
              "for _, name, make in make_sample.ATTACHMENTS:\n"
              "    open(sys.argv[2] + '/' + name, 'wb').write(make())\n");
    ProgramResult made =
        RunProgram("python3", {source + "/examples/make_sample.py", dir / "made.eml"});
    // The run stops here if the generator failed: ReadFile gives "" for a missing file, and the
    // comparisons further down would then mislead.
    ASSERT_EQ(made.status, 0) << made.err;
    ProgramResult parts =
        RunProgram("python3", {dir / "attachments.py", source + "/examples", dir.path()});
    ASSERT_EQ(parts.status, 0) << parts.err;
    EXPECT_EQ(ReadFile(dir / "made.eml"), ReadFile(source + "/examples/sample.eml"));

    CliResult r = RunCli({"--yes", "-o", dir / "out", source + "/examples/sample.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    // In sorted order, because Tree returns its entries sorted and the two lists are compared
    // element by element. The match also proves that each file exists in out before the contents
    // are compared.
    const Strings kNames = {"badge.eps", "chime.wav", "korvex.gif", "notes.zip", "stripes.bmp"};
    EXPECT_EQ(Tree(dir / "out"), kNames);
    for (const auto& name : kNames)
        EXPECT_EQ(ReadFile(dir / "out/" + name), ReadFile(dir / name)) << name;
}

}  // namespace
