// korvex-cli's inputs run as a user gives them: standard input from a pipe
// or a file, a FIFO named on the command line, process substitution, and
// folders read with --recursive. A stream is read into an unnamed
// temporary file first, in bounded memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "program_run.h"

namespace {

using Strings = std::vector<std::string>;

std::string GifPart(const std::string& name) {
    return "Content-Type: image/gif; name=\"" + name + "\"";
}

// Writes into the FIFO at `path` from a thread, as another program would:
// waits (with a deadline) for a reader to open it, writes what `produce`
// gives chunk by chunk (empty: done) and closes it.
class FifoWriter {
  public:
    FifoWriter(const std::string& path, const std::function<std::string()>& produce) {
        if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo " << path;
        // A reader that goes early must not end the test with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        thread_ = std::thread([path, produce] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int fd = -1;
            // O_NONBLOCK fails with ENXIO until a reader has the FIFO open.
            while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
                if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
                usleep(1000);
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            for (std::string chunk = produce(); !chunk.empty(); chunk = produce()) {
                for (std::size_t done = 0; done < chunk.size();) {
                    ssize_t put = write(fd, chunk.data() + done, chunk.size() - done);
                    if (put <= 0) {
                        close(fd);
                        return;
                    }
                    done += static_cast<std::size_t>(put);
                }
            }
            close(fd);
        });
    }
    ~FifoWriter() { thread_.join(); }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

  private:
    std::thread thread_;
};

// `text` once, as one chunk.
std::function<std::string()> Once(const std::string& text) {
    auto given = std::make_shared<bool>(false);
    return [text, given] {
        if (*given) return std::string();
        *given = true;
        return text;
    };
}

enum class Feed {
    kPipeOnStdin,           // "-" with standard input a pipe (a FIFO's read end)
    kFileOnStdin,           // "-" with standard input a regular file
    kFifoNamed,             // the FIFO's path on the command line
    kFifoNamedQuickWriter,  // the same, its writer waiting in open, gone as soon as it wrote
    kProcessSubstitution,   // bash's <(cat FILE)
};

struct StreamCase {
    const char* label;
    Feed feed;
    std::string message;
    int status;
    Strings saved;    // the current folder's new files afterwards
    std::string err;  // "@" stands for the input as named
};

TEST(CliInputs, StreamsAreReadWholeAndTheirPartsGoToTheCurrentFolder) {
    std::string gif = GifBytes("streamed"), unnamed = GifBytes("unnamed");
    std::string two_parts = Message({{GifPart("a.gif"), gif}, {"", unnamed}});
    const StreamCase cases[] = {
        {"standard input from a pipe",
         Feed::kPipeOnStdin,
         two_parts,
         0,
         {"a.gif", "stdin.gif"},
         ""},
        {"standard input from a file",
         Feed::kFileOnStdin,
         two_parts,
         0,
         {"a.gif", "stdin.gif"},
         ""},
        {"a FIFO named on purpose", Feed::kFifoNamed, two_parts, 0, {"a.gif", "fifo.gif"}, ""},
        {"a FIFO whose writer came and went before the read",
         Feed::kFifoNamedQuickWriter,
         two_parts,
         0,
         {"a.gif", "fifo.gif"},
         ""},
        {"process substitution", Feed::kProcessSubstitution, two_parts, 0, {"*.gif", "a.gif"}, ""},
        {"a pipe without parts",
         Feed::kPipeOnStdin,
         "Just a letter.\n",
         1,
         {},
         "korvex-cli: @: No Data to Decode\n"},
        {"an empty pipe", Feed::kPipeOnStdin, "", 1, {}, "korvex-cli: @: No Data to Decode\n"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ::mkdir((dir / "work").c_str(), 0755);
        ::mkdir((dir / "feed").c_str(), 0755);
        WriteFile(dir / "feed/m.eml", c.message);
        std::string fifo = dir / "feed/fifo";
        CliRunOptions run;
        run.cwd = dir / "work";
        run.env = {"TMPDIR=" + dir / "feed"};
        CliResult r;
        std::string named;
        switch (c.feed) {
            case Feed::kPipeOnStdin: {
                FifoWriter writer(fifo, Once(c.message));
                run.stdin_path = fifo;
                named = "-";
                r = RunCliWith({"-y", "-"}, run);
                break;
            }
            case Feed::kFileOnStdin:
                run.stdin_path = dir / "feed/m.eml";
                named = "-";
                r = RunCliWith({"-y", "-"}, run);
                break;
            case Feed::kFifoNamed: {
                FifoWriter writer(fifo, Once(c.message));
                named = fifo;
                r = RunCliWith({"-y", fifo}, run);
                break;
            }
            case Feed::kFifoNamedQuickWriter: {
                ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                std::thread writer([&] {
                    // Waits in open for the reader, writes it all and goes.
                    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0) return;
                    if (write(fd, c.message.data(), c.message.size()) < 0) ADD_FAILURE();
                    close(fd);
                });
                named = fifo;
                r = RunCliWith({"-y", fifo}, run);
                writer.join();
                break;
            }
            case Feed::kProcessSubstitution: {
                ProgramOptions shell;
                shell.cwd = run.cwd;
                shell.env = run.env;
                ProgramResult p = RunProgram(
                    "/bin/bash",
                    {"-c", "exec '" + CliPath() + "' -y <(cat '" + dir / "feed/m.eml" + "')"},
                    shell);
                r.status = p.status;
                r.out = p.out;
                r.err = p.err;
                break;
            }
        }

        EXPECT_EQ(r.status, c.status) << r.err;
        Strings tree = Tree(dir / "work");
        ASSERT_EQ(tree.size(), c.saved.size()) << r.out;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            // The descriptor number bash chooses names the unnamed part.
            if (c.saved[i][0] == '*') {
                EXPECT_EQ(tree[i].substr(tree[i].size() - 4), c.saved[i].substr(1));
            } else {
                EXPECT_EQ(tree[i], c.saved[i]);
            }
        }
        if (!c.saved.empty()) {
            EXPECT_EQ(ReadFile(dir / "work/a.gif"), gif);
            std::string other = tree[0] == "a.gif" ? tree[1] : tree[0];
            EXPECT_EQ(ReadFile(dir / "work/" + other), unnamed);
        }
        std::string err;
        for (char ch : c.err) err += ch == '@' ? named : std::string(1, ch);
        EXPECT_EQ(r.err, err);
        // The temporary copy had no name: nothing is left beside the input.
        EXPECT_EQ(Tree(dir / "feed"),
                  c.feed == Feed::kFileOnStdin || c.feed == Feed::kProcessSubstitution
                      ? Strings{"m.eml"}
                      : (Strings{"fifo", "m.eml"}));
    }
}

// A stream of 1 GiB is read through the fixed buffer: the program's peak
// resident size is that of a small run, give or take a few pages.
TEST(CliInputs, AGibibyteStreamIsReadInFlatMemory) {
    ScratchDir dir;
    std::string gif = GifBytes("at the end");
    std::string message = Message({{GifPart("end.gif"), gif}});
    const std::size_t kChunk = 1 << 20;
    const int kChunks = 1024;
    std::string filler;
    while (filler.size() < kChunk) filler += "Filler text of a long letter, line after line.\n";
    filler.resize(kChunk - 1);
    filler += '\n';
    CliRunOptions run;
    run.cwd = dir.path();
    run.env = {"TMPDIR=" + dir.path()};

    long small_kb = 0, large_kb = 0;
    CliResult small, large;
    {
        FifoWriter writer(dir / "small", Once(filler + message));
        run.stdin_path = dir / "small";
        small = RunCliWith({"-y", "-o", "small-out", "-"}, run, &small_kb);
    }
    {
        int sent = 0;
        FifoWriter writer(dir / "large", [&sent, &filler, &message] {
            ++sent;
            if (sent <= kChunks) return filler;
            return sent == kChunks + 1 ? message : std::string();
        });
        run.stdin_path = dir / "large";
        large = RunCliWith({"-y", "-o", "large-out", "-"}, run, &large_kb);
    }

    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(ReadFile(dir / "large-out/end.gif"), gif);
    EXPECT_GT(small_kb, 0);
    EXPECT_LT(large_kb, small_kb + 8 * 1024) << "small run " << small_kb << " KiB";
    // Nothing of the copy is left.
    EXPECT_EQ(Tree(dir.path()), (Strings{"large", "large-out/", "large-out/end.gif", "small",
                                         "small-out/", "small-out/end.gif"}));
}

TEST(CliInputs, FoldersAreWalkedInNameOrderWithRecursive) {
    ScratchDir dir;
    std::string box = dir / "Maildir";
    for (const char* folder : {"", "/cur", "/new", "/tmp", "/.Sent", "/.Sent/cur"})
        ASSERT_EQ(::mkdir((box + folder).c_str(), 0755), 0);
    WriteFile(box + "/new/1", Message({{GifPart("new.gif"), GifBytes("new")}}));
    WriteFile(box + "/cur/2:2,S", Message({{GifPart("cur.gif"), GifBytes("cur")}}));
    WriteFile(box + "/cur/10:2,S", Message({{GifPart("cur10.gif"), GifBytes("cur10")}}));
    WriteFile(box + "/.Sent/cur/3", Message({{GifPart("sent.gif"), GifBytes("sent")}}));
    WriteFile(box + "/cur/plain", "No attachment.\n");
    // Neither a link nor a FIFO inside the folder is read.
    ASSERT_EQ(::symlink("../new/1", (box + "/cur/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((box + "/new/fifo").c_str(), 0600), 0);

    struct WalkCase {
        const char* label;
        Strings args;
        int status;
        std::string out;
        std::string err;
    };
    const WalkCase cases[] = {
        {"recursive",
         {"-r", "Maildir"},
         0,
         "out/sent.gif out/cur10.gif out/cur.gif out/new.gif ",
         ""},
        {"recursive, a trailing slash",
         {"--recursive", "Maildir/"},
         0,
         "out/sent.gif out/cur10.gif out/cur.gif out/new.gif ",
         ""},
        {"a folder without recursive",
         {"Maildir"},
         2,
         "",
         "korvex-cli: Maildir: Unable to Open Input File (Is a directory)\n"},
        {"a link named on the command line is followed",
         {"Maildir/cur/link"},
         0,
         "out/new.gif ",
         ""},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.label);
        Strings args = {"-y", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (int round = 0; round < 2; ++round) {  // the same order each time
            CliRunOptions run;
            run.cwd = dir.path();
            CliResult r = RunCliWith(args, run);
            EXPECT_EQ(r.status, c.status);
            std::string paths;
            for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1)
                paths += r.out.substr(at, r.out.find('\t', at) - at) + " ";
            EXPECT_EQ(paths, c.out) << r.out;
            EXPECT_EQ(r.err, c.err);
            std::error_code ignored;
            std::filesystem::remove_all(dir / "out", ignored);
        }
    }
}

// A folder that cannot be read to its end is said so, with the reason,
// and not walked as if its names read so far were all it holds.
TEST(CliInputs, AFolderThatCannotBeReadIsSaidSo) {
    ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "box").c_str(), 0755), 0);
    WriteFile(dir / "box/m.eml", Message({{GifPart("a.gif"), GifBytes("walked")}}));
    CliRunOptions run;
    run.cwd = dir.path();
    run.program = KORVEX_FAULTY_CLI_PATH;
    run.env = {"KORVEX_FAULTS=readdir=EIO"};

    CliResult r = RunCliWith({"-y", "-o", "out", "-r", "box"}, run);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvex-cli: box: Unable to Open Input File (Input/output error)\n");
    EXPECT_EQ(Tree(dir.path()), (Strings{"box/", "box/m.eml"}));
}

TEST(CliInputs, AFifoThatCannotBeWaitedForIsSaidSo) {
    ScratchDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    CliRunOptions run;
    run.cwd = dir.path();
    run.program = KORVEX_FAULTY_CLI_PATH;
    run.env = {"KORVEX_FAULTS=poll=EIO"};

    CliResult r = RunCliWith({"-y", "-o", "out", "pipe"}, run);

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvex-cli: pipe: Unable to Open Input File (Input/output error)\n");
}

}  // namespace
