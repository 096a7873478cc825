/*
 * Runs RunFile on real files in a temporary folder and checks the files it leaves, the fields of
 * the global app, and the calls the recording host noted. A test writes its input, queues a save
 * reply or a pump callback if it needs one, lets RunFile work through the input in one call, and
 * then reads the records. Replies, callbacks and changed app fields have to be set after Reset,
 * which SetUp has already called. Read and write errors are brought about from the pump callback,
 * by exchanging an open descriptor in the middle of a run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

using recording_host::Answer;

class FileRun : public ::testing::Test {
  protected:
    void SetUp() override { recording_host::Reset(); }

    // The recorded calls in a compact form, with the test folder left out of
    // every path: "save 2 LETTER.gif | title LETTER.TXT | repaint erase 296"
    // (the bar's full width, kFullProgress).
    std::string Summary() const { return Summarize(dir.path()); }

    // Static and given the folder, so that a test with a new folder for each case can use it as
    // well as one that works in dir.
    static std::string Summarize(const std::string& folder) {
        std::string out;
        for (const auto& call : recording_host::Calls()) {
            if (!out.empty()) out.append(" | ");
            out.append(call.op);
            if (call.op == "message" || call.op == "save")
                out.append(" ").append(std::to_string(call.number));
            if (!call.text.empty()) out.append(" ").append(Relative(call.text, folder));
            if (call.op == "repaint") {
                out.append(call.erase ? " erase " : " ").append(std::to_string(call.progress));
            }
        }
        return out;
    }

    static std::string Relative(const std::string& path, const std::string& folder) {
        // The folder's path ends in a slash, so what is left is a bare name. A path outside the
        // folder, such as /tmp, stays whole.
        return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
    }
    std::string Relative(const std::string& path) const { return Relative(path, dir.path()); }

    void ExpectRunOver() const {
        EXPECT_EQ(app.stop, 1);
        EXPECT_EQ(app.busy, 0);
        EXPECT_EQ(app.input_open, 0);
        EXPECT_FALSE(app.input.is_open);
    }

    TempDir dir;
};

// The twelve base64 characters make nine bytes, GIF87a and 01 00 01, with no pad. The body
// therefore ends at what a test appends, often a "-", which is outside the alphabet.
const std::string kGifPart = "Content-Type: image/gif; name=\"pic.gif\"\r\n\r\nR0lGODdhAQAB\r\n";

// The repaint that shows the bar at its full width.
const std::string kFullRepaint = "repaint erase " + std::to_string(kFullProgress);

TEST_F(FileRun, OnePartThenEndOfInput) {
    RunFile(dir.Write("LETTER.TXT", kGifPart + "--boundary--\r\n").c_str());
    EXPECT_EQ(Summary(), "save 2 pic.gif | title LETTER.TXT | " + kFullRepaint + " | restore | " +
                             kFullRepaint);
    // The length 9 is spelled out because the data holds a NUL byte, where a string made from the
    // plain literal would end.
    EXPECT_EQ(dir.Read("pic.gif"),
              "GIF87a\x01\x00\x01"[0] ? std::string("GIF87a\x01\x00\x01", 9) : "");
    EXPECT_EQ(recording_host::CallsOf("save")[0].dir, dir.path());
    EXPECT_EQ(app.part_decoded, 1);
    ExpectRunOver();
    EXPECT_EQ(dir.Listing(), "LETTER.TXT pic.gif");  // no temporary file left
}

TEST_F(FileRun, SeveralPartsInFileOrder) {
    std::string text =
        "From: a\r\n\r\n--b\r\nname=\"one.zip\"\r\n\r\nUEsDBA==\r\n--b\r\n"
        "name=\"two.bmp\"\r\n\r\nQk0=\r\n--b\r\n\r\nTVo=\r\n--b--\r\n";
    RunFile(dir.Write("m.txt", text).c_str());
    auto saves = recording_host::CallsOf("save");
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_EQ(Relative(saves[0].text), "one.zip");
    EXPECT_EQ(Relative(saves[1].text), "two.bmp");
    // The third part has no name field, so its name is the input's, m, with the extension of its
    // kind: TVo= decodes to MZ, an EXE. The name two.bmp of the part before must not carry over.
    EXPECT_EQ(Relative(saves[2].text), "m.exe");  // names come only from this part's headers
    EXPECT_EQ(saves[1].number, 3);
    EXPECT_EQ(dir.Read("one.zip"), std::string("PK\x03\x04", 4));
    EXPECT_EQ(dir.Read("two.bmp"), "BM");
    EXPECT_EQ(dir.Read("m.exe"), "MZ");
    EXPECT_EQ(recording_host::CallsOf("restore").size(), 3u);
    EXPECT_TRUE(recording_host::CallsOf("message").empty());
    ExpectRunOver();
}

TEST_F(FileRun, BodyAtTheVeryEndEndsTheRun) {
    RunFile(dir.Write("LETTER.TXT", "R0lGODdh").c_str());
    EXPECT_EQ(Summary(), "save 2 LETTER.gif | title LETTER.TXT | " + kFullRepaint + " | restore");
    EXPECT_EQ(dir.Read("LETTER.gif"), "GIF87a");
    // The input ends inside the body, with nothing after it to close the part, so the flag stays 0
    // here, while the run with a boundary line after the body leaves it at 1.
    EXPECT_EQ(app.part_decoded, 0);
    ExpectRunOver();
}

struct FailureCase {
    const char* what;
    std::string text;  // input; nullptr-like empty means: do not create
    recording_host::SaveReply reply;
    const char* summary;
};

TEST_F(FileRun, FailuresEndTheRunWithTheirMessage) {
    const FailureCase cases[] = {
        {"no data", "just text\r\nno body\r\n", {}, "message 4 in.txt"},
        {"cancelled save",
         kGifPart + "--b\r\n" + kGifPart,
         {Answer::kCancel, ""},
         "save 2 pic.gif | message 6 pic.gif"},
        {"output folder missing",
         kGifPart,
         {Answer::kReplace, "/nonexistent-korvex/x.gif"},
         "save 2 pic.gif | message 1 /nonexistent-korvex/x.gif"},
        {"output is a folder",
         kGifPart,
         {Answer::kReplace, "/tmp"},
         "save 2 pic.gif | message 1 /tmp"},
    };
    // Each case gets its own folder and a fresh record, so the listing at the end proves that
    // neither an output nor a temporary file was left. The cancelled case holds two parts and
    // expects one prompt: a cancel ends the whole run, not just the part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recording_host::Reset();
        recording_host::QueueSaveReply(c.reply);
        TempDir local;
        std::string input = local.Write("in.txt", c.text);
        RunFile(input.c_str());
        EXPECT_EQ(Summarize(local.path()), c.summary);
        EXPECT_EQ(app.progress, 0);
        ExpectRunOver();
        EXPECT_EQ(local.Listing(), "in.txt");
    }
}

TEST_F(FileRun, UnopenableInputs) {
    std::string too_long(5000, 'a');
    // Four ways to fail with the same message: a path that does not exist, a folder, a device that
    // opens but is no regular file, and a name of 5000 characters, beyond what Linux takes as a
    // path. The message has to carry the path in full, even the long one.
    const std::string inputs[] = {dir.path() + "missing.txt", dir.path(), "/dev/null", too_long};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        recording_host::Reset();
        RunFile(input.c_str());
        ASSERT_EQ(recording_host::Calls().size(), 1u);
        EXPECT_EQ(recording_host::Calls()[0].number, IDS_INPUT_OPEN_FAILED);
        EXPECT_EQ(recording_host::Calls()[0].text, input);
        ExpectRunOver();
    }
}

TEST_F(FileRun, ChosenPathReplacesProposal) {
    recording_host::QueueSaveReply({Answer::kReplace, dir.path() + "chosen.gif"});
    RunFile(dir.Write("LETTER.TXT", kGifPart + "-").c_str());
    EXPECT_EQ(dir.Read("chosen.gif").substr(0, 6), "GIF87a");
    EXPECT_FALSE(dir.Exists("pic.gif"));
}

TEST_F(FileRun, ExistingFileIsReplacedOnlyWhenAllowed) {
    dir.Write("pic.gif", "old");
    app.no_replace = 1;
    RunFile(dir.Write("LETTER.TXT", kGifPart + "-").c_str());
    EXPECT_TRUE(recording_host::CallsOf("message").empty());
    EXPECT_EQ(dir.Read("pic.gif"), "old");
    // The existing name is kept by numbering the new one before its extension, and final_path has
    // to show the name really used, not the proposal.
    EXPECT_EQ(dir.Read("pic-1.gif").substr(0, 6), "GIF87a");
    EXPECT_EQ(std::string(app.output.final_path), dir.path() + "pic-1.gif");

    recording_host::Reset();  // no_replace back to 0, as the desktop has it
    RunFile((dir.path() + "LETTER.TXT").c_str());
    EXPECT_TRUE(recording_host::CallsOf("message").empty());
    EXPECT_EQ(dir.Read("pic.gif").substr(0, 6), "GIF87a");
    EXPECT_EQ(dir.Listing(), "LETTER.TXT pic-1.gif pic.gif");
}

TEST_F(FileRun, ProgressRunsToFullWidthAndStops) {
    // 30200 bytes: a step of 100 characters; the body alone would take the
    // bar past its full width if it were not capped.
    std::string body = "/9j/" + std::string(30200 - 5, 'A') + "-";
    RunFile(dir.Write("big.txt", body).c_str());
    EXPECT_EQ(app.progress_step, 100u);
    EXPECT_EQ(recording_host::AdvanceCount(), 301);
    EXPECT_EQ(app.progress, kFullProgress);
    // The body has 30199 base64 characters: 7549 groups of four give 22647 bytes, and the three
    // characters left over give two more, 22649 in all. Integer division yields the same number.
    EXPECT_EQ(dir.Read("big.jpg").size(), (30200u - 5u + 4u) * 3 / 4);
}

TEST_F(FileRun, SmallInputHasZeroStep) {
    RunFile(dir.Write("s.txt", "/9j/AAAA-").c_str());
    // The input is only nine bytes long, so the step rounds down to 0; the bar must then reach its
    // full width without any advance.
    EXPECT_EQ(app.progress_step, 0u);
    EXPECT_EQ(recording_host::AdvanceCount(), 0);
    EXPECT_EQ(app.progress, kFullProgress);
}

TEST_F(FileRun, SecondRunAfterResetWorks) {
    std::string input = dir.Write("LETTER.TXT", kGifPart + "-");
    RunFile(input.c_str());
    ASSERT_EQ(app.progress, kFullProgress);
    // This readies app for another file but leaves the host's records alone, which is why two save
    // calls are counted after the second run.
    ResetForNewFile();
    EXPECT_EQ(app.progress, 0);
    EXPECT_EQ(recording_host::Calls().back().op, "repaint");
    EXPECT_TRUE(recording_host::Calls().back().erase);
    RunFile(input.c_str());
    EXPECT_EQ(recording_host::CallsOf("save").size(), 2u);
    ExpectRunOver();
}

TEST_F(FileRun, AbortDuringBodyRemovesThePart) {
    recording_host::OnPump([] { app.abort_run = 1; });
    RunFile(dir.Write("LETTER.TXT", "/9j/" + std::string(1000, 'A') + "-").c_str());
    EXPECT_TRUE(recording_host::CallsOf("message").empty());
    // The abort is seen at the first pump: no second one comes, no message is shown, and the part
    // begun is removed.
    EXPECT_EQ(recording_host::PumpCount(), 1);
    EXPECT_EQ(dir.Listing(), "LETTER.TXT");
    ExpectRunOver();
}

TEST_F(FileRun, DiscardCountsWithoutWriting) {
    app.discard_output = 1;
    RunFile(dir.Write("LETTER.TXT", kGifPart + "-").c_str());
    // All nine decoded bytes are counted although no file appears in the folder.
    EXPECT_EQ(app.output.bytes, 9u);
    EXPECT_EQ(dir.Listing(), "LETTER.TXT");
}

}  // namespace

namespace {

// Replaces the open descriptor `fd` by one of `path`, so that the next
// read or write on it fails the way a real device error would.
void SwapDescriptor(int fd, const char* path) {
    int other = open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // dup2 keeps the descriptor's number, so the engine goes on using it unaware and closes it as
    // its own; just the extra descriptor is closed here.
    ASSERT_GE(dup2(other, fd), 0);
    close(other);
}

TEST_F(FileRun, ReadErrorIsNotTakenForTheEnd) {
    // Longer than one input block, so the body needs a second read.
    std::string input = dir.Write("LETTER.TXT", "/9j/" + std::string(3 << 20, 'A') + "-");
    // The flag lets the exchange happen once, however often the pump is called.
    recording_host::OnPump([this, done = false]() mutable {
        if (!done) SwapDescriptor(app.input.fd, dir.path().c_str());  // read() gives EISDIR
        done = true;
    });
    RunFile(input.c_str());
    auto messages = recording_host::CallsOf("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, IDS_INPUT_READ_FAILED);
    EXPECT_EQ(messages[0].text, input);
    EXPECT_EQ(recording_host::Calls().back().op, "restore");
    EXPECT_EQ(dir.Listing(), "LETTER.TXT");
    ExpectRunOver();
}

TEST_F(FileRun, WriteErrorKeepsTheFileBeingReplaced) {
    dir.Write("pic.gif", "precious");
    recording_host::OnPump([done = false]() mutable {
        if (!done) {
            // Writes to /dev/full fail with ENOSPC. The old pic.gif survives only if the decoded
            // data goes to another file first and takes the name after it was written in full;
            // that other file must be gone from the listing too.
            int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            dup2(full, app.output.fd);
            close(full);
        }
        done = true;
    });
    RunFile(dir.Write("LETTER.TXT", "name=\"pic.gif\"\nR0lGODdh" + std::string(400, 'A') + "-")
                .c_str());
    auto messages = recording_host::CallsOf("message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].number, IDS_OUTPUT_WRITE_FAILED);
    // The message names the file the user asked for, not the temporary one that was being written.
    EXPECT_EQ(messages[0].text, dir.path() + "pic.gif");
    EXPECT_EQ(dir.Read("pic.gif"), "precious");
    EXPECT_EQ(dir.Listing(), "LETTER.TXT pic.gif");
    ExpectRunOver();
}

}  // namespace
