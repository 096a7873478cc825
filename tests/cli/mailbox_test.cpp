// korvex-cli over whole mailboxes, as a user working through years of
// saved mail runs it: a Maildir and an mbox walked without writing into
// them, each part's message in the JSON events and the --index file (read
// back by Python's mailbox, json and csv modules), a thread whose replies
// repeat one logo saved once with --dedupe, and the dry run's words.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base64_text.h"
#include "cli_runner.h"
#include "program_run.h"

namespace {

using Strings = std::vector<std::string>;

// One message of a mailbox: its own header fields (CR LF added to each)
// and its attachments.
struct Mail {
    std::string header;
    std::vector<Attachment> parts;
};

std::string MailText(const Mail& mail) {
    std::string text = mail.header + "MIME-Version: 1.0\r\n" +
                       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                       "The text of the letter.\r\n";
    for (const Attachment& part : mail.parts) {
        text += "--b\r\n" + part.headers + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        text += Base64Lines(part.bytes) + "\r\n";
    }
    return text + "--b--\r\n";
}

// An mbox: each message after its "From " line, a blank line after it.
std::string Mbox(const std::vector<Mail>& mails) {
    std::string text;
    for (const Mail& mail : mails)
        text += "From sender@example.org Mon Dec  1 10:00:00 2026\r\n" + MailText(mail) + "\r\n";
    return text;
}

Attachment Named(const std::string& name, const std::string& bytes) {
    return {"Content-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"",
            bytes};
}

// Runs a Python script with `args`; its output, or "python failed: " and it.
std::string RunPython(const ScratchDir& dir, const std::string& script, const Strings& args) {
    WriteFile(dir / "check.py", script);
    Strings all{dir / "check.py"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramOptions merged;
    merged.stderr_with_stdout = true;
    ProgramResult python = RunProgram("python3", all, merged);
    return python.status == 0 ? python.out : "python failed: " + python.out;
}

// The keys Python's mailbox.Maildir lists, one a line.
constexpr char kListMaildir[] = R"(
import mailbox, sys
box = mailbox.Maildir(sys.argv[1], factory=None, create=False)
for folder in [None] + sorted(box.list_folders()):
    sub = box if folder is None else box.get_folder(folder)
    for key in sorted(sub.keys()):
        print(folder, key, sub[key]["Subject"])
)";

// A Maildir of three messages, one in a subfolder, and an mbox of two.
struct Mailboxes {
    ScratchDir dir;
    std::string maildir = dir / "Maildir";
    Mailboxes() {
        for (const char* folder : {"", "/cur", "/new", "/tmp", "/.Work", "/.Work/cur", "/.Work/new",
                                   "/.Work/tmp", "/work"})
            ::mkdir((maildir + folder).c_str(), 0755);
        ::mkdir((dir / "work").c_str(), 0755);
        ::mkdir((dir / "mail").c_str(), 0755);
        WriteFile(maildir + "/new/1.host",
                  MailText({"Subject: one\r\n", {Named("photo.jpg", "\xff\xd8\xff" + Tag("1"))}}));
        WriteFile(maildir + "/cur/2.host:2,S",
                  MailText({"Subject: two\r\n", {Named("letter.pdf", "%PDF-" + Tag("2"))}}));
        WriteFile(maildir + "/.Work/cur/3.host:2,S",
                  MailText({"Subject: three\r\n", {Named("sheet.zip", "PK\x03\x04" + Tag("3"))}}));
        WriteFile(dir / "mail/box.mbox",
                  Mbox({{"Subject: four\r\n", {Named("a.png", "\x89PNG\r\n\x1a\n" + Tag("4"))}},
                        {"Subject: five\r\n", {Named("b.gif", "GIF89a" + Tag("5"))}}}));
    }
    static std::string Tag(const std::string& tag) { return tag + std::string(64, 'x'); }
};

// Nothing is written inside a tree being read: without -o its parts go to
// the current folder, an -o folder inside it is never read, and a current
// folder inside it is refused.
TEST(CliMailbox, AWalkNeverWritesIntoTheTreeItReads) {
    struct WalkCase {
        const char* label;
        Strings args;
        const char* cwd;  // relative to the scratch folder
        int status;
        Strings written;  // new entries below the scratch folder, sorted
    };
    const WalkCase cases[] = {
        {"a Maildir without -o",
         {"-y", "-r", "../Maildir"},
         "work",
         0,
         {"work/letter.pdf", "work/photo.jpg", "work/sheet.zip"}},
        {"a Maildir with -o",
         {"-y", "-r", "-o", "out", "Maildir"},
         "",
         0,
         {"out/", "out/letter.pdf", "out/photo.jpg", "out/sheet.zip"}},
        {"an mbox in a folder without -o",
         {"-y", "-r", "../mail"},
         "work",
         0,
         {"work/a.png", "work/b.gif"}},
        {"-o inside the tree",
         {"-y", "-r", "-o", "Maildir/attachments", "Maildir"},
         "",
         0,
         {"Maildir/attachments/", "Maildir/attachments/letter.pdf", "Maildir/attachments/photo.jpg",
          "Maildir/attachments/sheet.zip"}},
        {"the current folder inside the tree", {"-y", "-r", ".."}, "Maildir/work", 2, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.label);
        Mailboxes boxes;
        const ScratchDir& dir = boxes.dir;
        std::string listed = RunPython(dir, kListMaildir, {boxes.maildir});
        ASSERT_EQ(listed.find("python failed"), std::string::npos) << listed;
        Strings before = Tree(dir.path());
        CliRunOptions run;
        run.cwd = dir / c.cwd;

        CliResult first = RunCliWith(c.args, run);
        CliResult again = RunCliWith(c.args, run);  // its own output is not read back

        EXPECT_EQ(first.status, c.status) << first.err;
        Strings written;
        for (const std::string& entry : Tree(dir.path()))
            if (std::find(before.begin(), before.end(), entry) == before.end() &&
                entry.rfind("check.py", 0) != 0 && entry.rfind("python.out", 0) != 0 &&
                entry.find("-1.") == std::string::npos)
                written.push_back(entry);
        EXPECT_EQ(written, c.written) << first.out << first.err;
        EXPECT_EQ(RunPython(dir, kListMaildir, {boxes.maildir}), listed);
        if (c.status == 2) {
            EXPECT_NE(first.err.find("the current folder is inside this folder"), std::string::npos)
                << first.err;
            continue;
        }
        // The second run renames every part around the first run's files,
        // and reads nothing else.
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'),
                  std::count(first.out.begin(), first.out.end(), '\n'))
            << again.out;
    }
}

// Checks korvex-cli's JSON events and CSV index against the mbox as
// Python's mailbox module reads it: every part's message number, offset,
// decoded Subject and From, Message-ID and Date; every saved file's size
// and SHA-256; the duplicates.
constexpr char kCheckMessages[] = R"(
import csv, email.header, hashlib, json, mailbox, sys
mbox_path, events_path, index_path = sys.argv[1:4]
box = mailbox.mbox(mbox_path)
box._generate_toc()
messages = {}
for number, key in enumerate(sorted(box._toc), 1):
    message = box[key]
    def text(name):
        value = message[name]
        if value is None:
            return None
        return str(email.header.make_header(email.header.decode_header(value)))
    messages[number] = {"number": number, "offset": box._toc[key][0],
                        "message_id": (message["Message-ID"] or "").strip().strip("<>") or None,
                        "date": message["Date"], "from": text("From"), "subject": text("Subject")}
events = [json.loads(line) for line in open(events_path, encoding="utf-8")]
rows = list(csv.DictReader(open(index_path, newline="", encoding="utf-8")))
assert len(rows) == len(events), (len(rows), len(events))
for event, row in zip(events, rows):
    assert event["event"] in ("part", "duplicate"), event
    message = event["message"]
    assert message == messages[message["number"]], (message, messages[message["number"]])
    path = event["path"] if event["event"] == "part" else event["same_as"]
    data = open(path, "rb").read()
    assert event["bytes"] == len(data)
    expected = {"path": path, "size": str(len(data)), "sha256": hashlib.sha256(data).hexdigest(),
                "kind": event["type_name"], "input": mbox_path,
                "message": str(message["number"]), "offset": str(message["offset"]),
                "duplicate": "yes" if event["event"] == "duplicate" else ""}
    for field in ("message_id", "date", "from", "subject"):
        value = message[field] or ""
        expected[field] = "'" + value if value[:1] in ("=", "+", "-", "@") else value
    assert row == expected, (row, expected)
print(len(rows), sum(1 for e in events if e["event"] == "duplicate"))
)";

TEST(CliMailbox, EachPartsMessageInTheEventsAndTheIndex) {
    ScratchDir dir;
    std::string logo = "\x89PNG\r\n\x1a\n" + std::string(300, 'L');
    std::vector<Mail> mails = {
        {"From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <jm@example.org>\r\n"
         "Subject: =?ISO-8859-1?B?UuluaW9u?= plan,\r\n  folded \"quoted\"\r\n"
         "Date: Mon, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <one@example.org>\r\n",
         {Named("logo.png", logo), Named("plan.pdf", "%PDF-1.4 plan")}},
        // No Subject, no Message-ID; a Subject a spreadsheet would compute.
        {"From: ann@example.org\r\nDate: Tue, 2 Dec 2026 11:00:00 +0000\r\n",
         {Named("logo.png", logo)}},
        {"From: bob@example.org\r\nSubject: =SUM(A1:A9)\r\nMessage-ID: <three@example.org>\r\n",
         {Named("logo.png", logo), Named("notes.zip", "PK\x03\x04 the notes, zipped")}},
    };
    WriteFile(dir / "box.mbox", Mbox(mails));

    CliResult r = RunCliMail({"--json", "-y", "--dedupe", "--index=" + dir / "index.csv", "-o",
                              dir / "out", dir / "box.mbox"});

    EXPECT_EQ(r.status, 0) << r.out;
    WriteFile(dir / "events.jsonl", r.out);
    EXPECT_EQ(
        RunPython(dir, kCheckMessages, {dir / "box.mbox", dir / "events.jsonl", dir / "index.csv"}),
        "5 2\n");
    EXPECT_EQ(Tree(dir / "out"), (Strings{"logo.png", "notes.zip", "plan.pdf"}));
}

// A thread of 40 replies, each with the same logo: saved once, the rest
// said to be the same file. Two parts of one size whose bytes differ are
// both kept.
TEST(CliMailbox, DedupeSavesARepeatedAttachmentOnce) {
    ScratchDir dir;
    std::string logo = "\x89PNG\r\n\x1a\n" + std::string(2000, 'L');
    std::vector<Mail> thread;
    for (int reply = 1; reply <= 40; ++reply) {
        Mail mail{"Subject: Re: the plan\r\n", {Named("logo.png", logo)}};
        if (reply % 20 == 0)  // same size, other bytes
            mail.parts.push_back(
                Named("scan.pdf", "%PDF-" + std::string(100, reply == 20 ? 'a' : 'b')));
        thread.push_back(mail);
    }
    WriteFile(dir / "thread.mbox", Mbox(thread));

    CliResult text = RunCliMail({"-y", "--dedupe", "-o", dir / "out", dir / "thread.mbox"});
    CliResult json =
        RunCliMail({"--json", "-y", "--dedupe", "-o", dir / "again", dir / "thread.mbox"});

    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(Tree(dir / "out"), (Strings{"logo.png", "scan-1.pdf", "scan.pdf"}));
    EXPECT_EQ(ReadFile(dir / "out/logo.png"), logo);
    std::string notice = "korvex-cli: " + dir / "thread.mbox" + ": logo.png is the same as " +
                         dir / "out/logo.png" + "; not saved again\n";
    std::string expected_err;
    for (int i = 0; i < 39; ++i) expected_err += notice;
    std::string err = text.err;
    // (The second scan's name was taken by the first: said as a rename.)
    std::size_t rename =
        err.find("korvex-cli: " + dir / "out/scan.pdf" + " is taken by an earlier part");
    ASSERT_NE(rename, std::string::npos) << err;
    err.erase(rename, err.find('\n', rename) + 1 - rename);
    EXPECT_EQ(err, expected_err);
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 3) << text.out;
    std::size_t duplicates = 0;
    for (std::size_t at = json.out.find("{\"event\":\"duplicate\""); at != std::string::npos;
         at = json.out.find("{\"event\":\"duplicate\"", at + 1)) {
        ++duplicates;
        EXPECT_NE(json.out.find("\"same_as\":\"" + dir / "again/logo.png" + "\"", at),
                  std::string::npos);
    }
    EXPECT_EQ(duplicates, 39u);
}

// Parts are known by their size and the hash of their first mebibyte:
// two large parts alike up to their last byte are both kept, and only the
// true copy is called the same.
TEST(CliMailbox, DedupeComparesTheBytesOfLargePartsAlikeAtTheStart) {
    ScratchDir dir;
    std::string first = "%PDF-" + std::string((1 << 20) + 4096, 'p');
    std::string second = first;
    second.back() = 'q';
    WriteFile(dir / "m.eml",
              MailText({"Subject: scans\r\n",
                        {Named("a.pdf", first), Named("b.pdf", second), Named("c.pdf", first)}}));

    CliResult r = RunCliMail({"-y", "--dedupe", "-o", dir / "out", dir / "m.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dir / "out"), (Strings{"a.pdf", "b.pdf"}));
    EXPECT_EQ(ReadFile(dir / "out/b.pdf"), second);
    EXPECT_EQ(r.err, "korvex-cli: " + dir / "m.eml" + ": c.pdf is the same as " +
                         dir / "out/a.pdf" + "; not saved again\n");
}

// The index hashes each part from copies of its bytes, a small part's
// handed on at once and a large one's block by block as the workers write
// it: both, and a large part between small ones, give the files' own
// SHA-256.
constexpr char kCheckHashes[] = R"(
import csv, hashlib, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
for row in rows:
    data = open(row["path"], "rb").read()
    assert row["size"] == str(len(data)), row
    assert row["sha256"] == hashlib.sha256(data).hexdigest(), row["path"]
print(len(rows))
)";

TEST(CliMailbox, TheIndexHashesSmallAndLargePartsAlike) {
    ScratchDir dir;
    std::string large = "%PDF-" + std::string((3 << 20) + 17, 'p');
    large[1 << 20] = 'q';
    WriteFile(dir / "m.eml",
              MailText({"Subject: sizes\r\n",
                        {Named("a.gif", "GIF89a" + std::string(300, 'g')), Named("b.pdf", large),
                         Named("c.zip", "PK\x03\x04" + std::string(70000, 'z'))}}));

    CliResult r =
        RunCliMail({"-y", "--index=" + dir / "index.csv", "-o", dir / "out", dir / "m.eml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(RunPython(dir, kCheckHashes, {dir / "index.csv"}), "3\n");
}

// An interrupted run leaves an index of the parts saved up to then. The
// program is held after its first input by a FIFO that nobody writes to.
TEST(CliMailbox, AnInterruptedRunLeavesATrueIndex) {
    ScratchDir dir;
    std::string gif = "GIF89a" + std::string(100, 'g');
    WriteFile(dir / "m.eml", MailText({"Subject: kept\r\n", {Named("a.gif", gif)}}));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ProgramOptions quiet;
    quiet.stdout_path = "/dev/null";
    quiet.stderr_path = "/dev/null";
    StartedProgram started = StartProgram(
        CliPath(),
        {"-y", "--index=" + dir / "index.csv", "-o", dir / "out", dir / "m.eml", dir / "fifo"},
        quiet);
    // The row is there once the part is saved and hashed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string rows;
    while (std::chrono::steady_clock::now() < deadline) {
        rows = ReadFile(dir / "index.csv");
        if (std::count(rows.begin(), rows.end(), '\n') == 2) break;
        usleep(2000);
    }
    kill(started.pid, SIGINT);
    ProgramResult run = WaitProgram(started);

    EXPECT_EQ(run.signal, SIGINT) << run.status;
    rows = ReadFile(dir / "index.csv");
    EXPECT_EQ(rows.substr(0, rows.find('\n') + 1),
              "path,size,sha256,kind,input,message,offset,message_id,date,from,subject,"
              "duplicate\r\n");
    std::string row_start = dir / "out/a.gif," + std::to_string(gif.size()) + ",";
    EXPECT_EQ(rows.compare(rows.find('\n') + 1, row_start.size(), row_start), 0) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
    EXPECT_EQ(ReadFile(dir / "out/a.gif"), gif);
}

// The dry run tells a file that exists from a name an earlier part of the
// same run takes, in the words a save uses.
TEST(CliMailbox, ListSaysWhatTookAName) {
    ScratchDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    WriteFile(dir / "out/old.gif", "there before");
    WriteFile(dir / "m.eml", MailText({"Subject: s\r\n",
                                       {Named("photo.gif", "GIF89a the first one"),
                                        Named("photo.gif", "GIF89a the second one"),
                                        Named("old.gif", "GIF89a the third one")}}));
    std::string expected =
        "korvex-cli: out/photo.gif is taken by an earlier part; saving as "
        "out/photo-1.gif\nkorvex-cli: out/old.gif exists; saving as "
        "out/old-1.gif\n";
    CliRunOptions run;
    run.cwd = dir.path();

    CliResult list = RunCliWith({"--list", "-o", "out", "m.eml"}, run);
    CliResult save = RunCliWith({"-y", "-o", "out", "m.eml"}, run);

    EXPECT_EQ(list.err, expected);
    EXPECT_EQ(save.err, expected);
    EXPECT_EQ(list.out, save.out);
}

}  // namespace
