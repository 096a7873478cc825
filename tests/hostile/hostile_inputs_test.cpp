// Inputs that are not what a decoder expects: empty, one endless line, not
// a file at all (a FIFO, read on purpose, is tested with the other inputs
// of korvex-cli), unreadable. Each gets its message and exit status at once,
// and nothing is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "hostile_runner.h"

namespace {

constexpr char kNoData[] = "No Data to Decode";
constexpr char kInputOpenFailed[] = "Unable to Open Input File";

struct InputCase {
    const char* label;
    // Makes the input in the sandbox and gives its path.
    std::function<std::string(const Sandbox&)> make;
    // Must be one of the two arrays above, not an equal literal: the test compares this pointer
    // with kNoData to choose the expected exit status, 1 for that address and 2 for another.
    const char* message;
};

const InputCase kInputCases[] = {
    {"empty file",
     [](const Sandbox& box) {
         WriteFile(box.In("empty.txt"), "");
         return box.In("empty.txt");
     },
     kNoData},
    {"1 MiB line without a newline",
     [](const Sandbox& box) {
         WriteFile(box.In("line.txt"), std::string(1 << 20, 'x'));
         return box.In("line.txt");
     },
     kNoData},
    {"1 MiB of NUL bytes",
     [](const Sandbox& box) {
         WriteFile(box.In("nul.txt"), std::string(1 << 20, '\0'));
         return box.In("nul.txt");
     },
     kNoData},
    {"a folder", [](const Sandbox& box) { return box.In(""); }, kInputOpenFailed},
    {"/dev/null", [](const Sandbox&) { return std::string("/dev/null"); }, kInputOpenFailed},
    {"/dev/zero", [](const Sandbox&) { return std::string("/dev/zero"); }, kInputOpenFailed},
    {"a socket",
     [](const Sandbox& box) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = box.In("socket");
         // The path and its closing NUL must both fit in sun_path. A longer path is returned
         // without a bind, so nothing exists there and the expected message stays the same.
         if (path.size() >= sizeof address.sun_path) return path;  // then reported as missing
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE();
         // The entry that bind made in the file system outlives the descriptor, so the program
         // still meets a socket at this path.
         close(fd);
         return path;
     },
     kInputOpenFailed},
    {"a missing file", [](const Sandbox& box) { return box.In("missing.txt"); }, kInputOpenFailed},
    {"a path longer than any the system takes",
     [](const Sandbox& box) { return box.In(std::string(5000, 'p')); }, kInputOpenFailed},
    {"a link to a folder",
     [](const Sandbox& box) {
         if (symlink(box.Out().c_str(), box.In("folder-link").c_str()) != 0) ADD_FAILURE();
         return box.In("folder-link");
     },
     kInputOpenFailed},
};

TEST(HostileInputs, EachIsReportedAndNothingIsWritten) {
    for (const InputCase& c : kInputCases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        std::string input = c.make(box);
        // Taken after make has run, so the input it created belongs to the starting state and does
        // not count as a change.
        Tree before = TreeOf(box.root());
        RunResult run = box.Run({"--yes", "-o", box.Out(), input});
        // Nothing found is 1; an input that cannot be read is a failure.
        EXPECT_EQ(run.status, c.message == kNoData ? 1 : 2);
        EXPECT_NE(run.err.find(std::string(": ") + c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        // The whole sandbox is compared, not just the output folder, so a stray file beside the
        // input would show up too.
        EXPECT_EQ(Changes(before, TreeOf(box.root())), std::vector<std::string>{});
    }
}

// The 786432 extra bytes alone encode to 1048576 characters. With the 6-byte signature, the 8-byte
// tag and the 256 byte values the attachment has 786702 bytes, which makes a line of 1048936
// characters, just over 1 MiB.
TEST(HostileInputs, ABodyOnOneMebibyteLineWithoutNewlineDecodesWhole) {
    Sandbox box;
    std::string bytes = GifBytes("one line", 786432);
    std::string body = Base64Lines(bytes);
    std::string line;
    for (char ch : body)
        if (ch != '\r' && ch != '\n') line += ch;
    // The body ends at the end of the file with no line break and no boundary, so the last
    // characters must be decoded without either to mark the end.
    WriteFile(box.In("one-line.txt"), "Content-Type: image/gif; name=\"line.gif\"\r\n\r\n" + line);
    RunResult run = box.Run({"--yes", "-o", box.Out(), box.In("one-line.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(box.Out("line.gif")), bytes);
}

TEST(HostileInputs, AnUnreadableFileIsReported) {
    if (!CanRunUnprivileged())
        GTEST_SKIP() << "running as root, and nobody cannot reach " << CliPath();
    Sandbox box;
    WriteFile(box.In("private.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("private")));
    chmod(box.In("private.txt").c_str(), 0600);
    // An ordinary user running the test owns this file and could still read it at 0600, so the
    // owner's bits go as well. For root, 0600 is enough, as it already shuts out nobody.
    if (geteuid() != 0) chmod(box.In("private.txt").c_str(), 0);
    Tree before = TreeOf(box.root());
    RunOptions unprivileged;
    unprivileged.as_nobody = true;
    RunResult run = box.Run({"--yes", "-o", box.Out(), box.In("private.txt")}, unprivileged);
    ASSERT_FALSE(run.exec_failed) << "could not run the program as nobody";
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(box.In("private.txt") + ": " + kInputOpenFailed), std::string::npos)
        << run.err;
    EXPECT_EQ(Changes(before, TreeOf(box.root())), std::vector<std::string>{});
}

}  // namespace
