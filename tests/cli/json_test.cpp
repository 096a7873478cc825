// --json output read back by Python's json module: every line parses, holds
// exactly the documented fields, and gives back the exact bytes of paths that
// are not UTF-8.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "program_run.h"

namespace {

using Strings = std::vector<std::string>;

// Prints one line per event: its fields in order, strings as the hex of the
// bytes they stand for (surrogateescape), numbers as they are, null as "null".
// Fails loudly on a line that is not JSON or has other fields.
constexpr char kReader[] = R"(
import json, sys
fields = {
    "part": ["event", "input", "index", "type", "type_name", "proposed", "path", "bytes",
             "message"],
    "duplicate": ["event", "input", "index", "type", "type_name", "proposed", "same_as", "bytes",
                  "message"],
    "message": ["event", "input", "index", "id", "text", "caption", "reason"],
    "skipped": ["event", "input", "index", "id", "name", "reason", "message"],
    "error": ["event", "input", "index", "text", "caption", "reason"],
    "rename": ["event", "input", "index", "wanted", "path", "earlier_part", "message"],
}
message_fields = ["number", "offset", "message_id", "date", "from", "subject"]
with open(sys.argv[1], encoding="utf-8", errors="strict") as events:
    for line in events:
        event = json.loads(line)
        if list(event) != fields[event["event"]]:
            sys.exit("unexpected fields: " + line)
        shown = []
        for value in event.values():
            if isinstance(value, dict):
                if list(value) != message_fields:
                    sys.exit("unexpected message fields: " + line)
                shown.append("{" + ",".join(str(field) for field in value.values()) + "}")
            elif value is None:
                shown.append("null")
            elif isinstance(value, str):
                shown.append(value.encode("utf-8", "surrogateescape").hex())
            else:
                shown.append(str(value))
        print(" ".join(shown))
)";

// Runs the reader over `events`; its output, or "reader failed" with why.
std::string ReadEvents(const ScratchDir& dir, const std::string& events) {
    WriteFile(dir / "events.jsonl", events);
    WriteFile(dir / "reader.py", kReader);
    ProgramOptions merged;
    merged.stderr_with_stdout = true;
    ProgramResult reader = RunProgram("python3", {dir / "reader.py", dir / "events.jsonl"}, merged);
    if (reader.status != 0) return "reader failed: " + reader.out;
    return reader.out;
}

std::string PartLine(const std::string& input, int index, int type, const std::string& name,
                     const std::string& proposed, const std::string& path, std::size_t bytes) {
    std::ostringstream line;
    line << Hex("part") << ' ' << Hex(input) << ' ' << index << ' ' << type << ' ' << Hex(name)
         << ' ' << Hex(proposed) << ' ' << (path == "null" ? "null" : Hex(path)) << ' ' << bytes
         << " null\n";  // the classic rules tell no messages apart
    return line.str();
}

// `index` and `reason` as the reader prints them: "null", or the number and
// the text.
std::string MessageLine(const std::string& input, const std::string& index, int id,
                        const std::string& text, const std::string& caption,
                        const std::string& reason = "null") {
    return Hex("message") + ' ' + Hex(input) + ' ' + index + ' ' + std::to_string(id) + ' ' +
           Hex(text) + ' ' + Hex(caption) + ' ' + (reason == "null" ? reason : Hex(reason)) + '\n';
}

std::string RenameLine(const std::string& input, int index, const std::string& wanted,
                       const std::string& path) {
    return Hex("rename") + ' ' + Hex(input) + ' ' + std::to_string(index) + ' ' + Hex(wanted) +
           ' ' + Hex(path) + " False null\n";
}

// A name with a quote, a backslash, a tab, bytes that are not UTF-8 (a lone
// FF, a cut-off sequence, an encoded surrogate) and one valid accented letter.
const std::string kAwkwardBase = "in\"\\\t\xff\xc3(\xc3\xa9\xed\xa0\x80";

struct JsonRun {
    ScratchDir dir;
    std::string first, second, missing;
    std::string gif = GifBytes("unnamed"), bmp = BmpBytes("b"), zip = ZipBytes("c");

    JsonRun() {
        first = dir / (kAwkwardBase + ".eml");
        second = dir / "second.eml";
        missing = dir / "missing.eml";
        WriteFile(first, Message({{"", gif}, {"Content-Type: image/bmp; name=\"b.bmp\"", bmp}}));
        WriteFile(second, Message({{"Content-Type: application/zip; name=\"c.zip\"", zip}}));
    }
};

TEST(CliJson, EventsParseAndMatchTheFiles) {
    JsonRun run;
    const ScratchDir& dir = run.dir;
    std::string out = dir / "out";
    ::mkdir(out.c_str(), 0755);
    WriteFile(out + "/b.bmp", "already here");

    CliResult r = RunCli({"--json", "-y", "-o", out, run.first, run.second, run.missing});

    EXPECT_EQ(r.status, 2);  // the missing input
    EXPECT_EQ(r.err, "");    // standard output is the one channel
    EXPECT_EQ(
        ReadEvents(dir, r.out),
        PartLine(run.first, 1, 2, "GIF", dir / (kAwkwardBase + ".gif"),
                 out + "/" + kAwkwardBase + ".gif", run.gif.size()) +
            RenameLine(run.first, 2, out + "/b.bmp", out + "/b-1.bmp") +
            // The proposal is the engine's; the path is where it went.
            PartLine(run.first, 2, 3, "BITMAP", dir / "b.bmp", out + "/b-1.bmp", run.bmp.size()) +
            PartLine(run.second, 1, 5, "ZIP", dir / "c.zip", out + "/c.zip", run.zip.size()) +
            MessageLine(run.missing, "null", 2, "Unable to Open Input File", run.missing,
                        "No such file or directory"));
    EXPECT_EQ(ReadFile(out + "/" + kAwkwardBase + ".gif"), run.gif);
    EXPECT_EQ(ReadFile(out + "/b-1.bmp"), run.bmp);
    EXPECT_EQ(ReadFile(out + "/b.bmp"), "already here");
    EXPECT_EQ(ReadFile(out + "/c.zip"), run.zip);
}

TEST(CliJson, ListGivesThePathsASaveWouldTake) {
    JsonRun run;
    WriteFile(run.dir / "c.zip", "already here");

    CliResult r = RunCli({"--json", "--list", run.second});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadEvents(run.dir, r.out),
              RenameLine(run.second, 1, run.dir / "c.zip", run.dir / "c-1.zip") +
                  PartLine(run.second, 1, 5, "ZIP", run.dir / "c.zip", run.dir / "c-1.zip",
                           run.zip.size()));
    EXPECT_FALSE(PathExists(run.dir / "c-1.zip"));
}

// A message about a part carries its index; a failure of the program's own
// is an "error" event.
TEST(CliJson, MessagesOfAPartAndErrorsAreEvents) {
    ScratchDir dir;
    std::string mail = dir / "m.eml";
    WriteFile(mail, Message({{"Content-Type: image/gif; name=\"a.gif\"", GifBytes("1")},
                             {"Content-Type: image/gif; name=\"b.gif\"", GifBytes("2")}}));
    WriteFile(dir / "file", "in the way");
    ::mkdir((dir / "out").c_str(), 0755);
    ::mkdir((dir / "out/b.gif").c_str(), 0755);

    CliResult forced = RunCli({"--json", "-yf", "-o", dir / "out", mail});
    CliResult no_folder = RunCli({"--json", "-y", "-o", dir / "file/sub", mail});

    EXPECT_EQ(forced.status, 2);
    EXPECT_EQ(forced.err, "");
    std::string summary = ReadEvents(dir, forced.out);
    EXPECT_EQ(
        summary.substr(summary.find('\n') + 1),
        MessageLine(
            mail, "2", 1, "Unable to Open Output File", dir / "out/b.gif",
            summary.find(Hex("Is a directory")) != std::string::npos ? "Is a directory" : "null"))
        << summary;
    EXPECT_EQ(no_folder.status, 2);
    EXPECT_EQ(no_folder.err, "");
    EXPECT_EQ(ReadEvents(dir, no_folder.out),
              Hex("error") + ' ' + Hex(mail) + " 1 " + Hex("cannot create the output folder") +
                  ' ' + Hex(dir / "file/sub") + ' ' + Hex("Not a directory") + '\n');
}

TEST(CliJson, NoDataIsAMessageEvent) {
    ScratchDir dir;
    std::string plain = dir / "plain.txt";
    WriteFile(plain, "Nothing encoded here.\n");

    CliResult r = RunCli({"--json", plain});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadEvents(dir, r.out), MessageLine(plain, "null", 4, "No Data to Decode", plain));
    EXPECT_EQ(r.err, "");
}

// Under the mail rules a named part that is not decoded is a "skipped"
// event with the documented fields.
TEST(CliJson, SkippedPartsAreEvents) {
    ScratchDir dir;
    std::string mail = dir / "m.eml";
    WriteFile(mail, Message({{"Content-Type: application/pgp-signature; name=\"signature.asc\"",
                              "-----BEGIN PGP SIGNATURE-----\n"}}));

    CliResult r = RunCliMail({"--json", "-y", "-o", dir / "out", mail});

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string summary = ReadEvents(dir, r.out);
    EXPECT_EQ(summary.find(Hex("skipped") + ' ' + Hex(mail) + " null 11 " + Hex("signature.asc") +
                           ' ' + Hex("signature") + " {1,0,None,None,someone@example.org,test}\n"),
              0u)
        << summary;
}

}  // namespace
