// The real korvex-cli while things happen to it in the middle of a part:
// signals of every kind, a file-size limit, the output folder swapped for a
// link, the input cut short or replaced, SIGKILL at random moments, and
// several processes writing parts of one name into one folder. Every case
// leaves either the complete part under a name that was free, or nothing.
//
// A part is held in progress by a long stretch of NUL bytes inside its body
// (a hole in a sparse file, skipped by the decoder), so the program is
// caught mid-part by waiting for its part file to be open, then stopped
// with SIGSTOP while the test acts, and continued.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "hostile_runner.h"
#include "program_run.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid = -1;
    std::string log;  // standard output and error
};

struct SpawnOptions {
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE; SIGXFSZ at its default all the same
    bool fat_like = false;              // the file system calls of a FAT-like mount
    std::string fsync_log;              // each fsync noted in this file
    std::string plant_name;             // another program's file planted at this name
    bool kill_at_rename = false;        // SIGKILL at the first renameat2
    std::string cwd;                    // empty: the sandbox's root
};

Child Spawn(const Sandbox& box, const std::vector<std::string>& args, const SpawnOptions& o = {}) {
    Child child;
    child.log = box.top() + "/log-" + std::to_string(Clock::now().time_since_epoch().count());
    ProgramOptions options;
    options.cwd = o.cwd.empty() ? box.root() : o.cwd;
    options.stdout_path = child.log;
    options.stderr_with_stdout = true;
    options.default_signals = true;
    options.file_size_limit = o.file_size_limit;
    if (!o.fsync_log.empty()) {
        options.env.push_back(std::string("LD_PRELOAD=") + FSYNC_LOG_CALLS_PATH);
        options.env.push_back("KORVEX_FSYNC_LOG=" + o.fsync_log);
    }
    if (o.fat_like) options.env.push_back(std::string("LD_PRELOAD=") + FAT_LIKE_CALLS_PATH);
    if (!o.plant_name.empty() || o.kill_at_rename) {
        options.env.push_back(std::string("LD_PRELOAD=") + PLANT_CALLS_PATH);
        if (o.kill_at_rename) options.env.push_back("KORVEX_KILL_AT_RENAME=1");
        if (!o.plant_name.empty()) options.env.push_back("KORVEX_PLANT_NAME=" + o.plant_name);
    }
    if (o.fat_like || !o.fsync_log.empty() || !o.plant_name.empty() || o.kill_at_rename) {
        // A sanitizer build wants its runtime first; this library may come first.
        const char* asan = getenv("ASAN_OPTIONS");
        options.env.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                              ":verify_asan_link_order=0");
    }
    child.pid = StartProgram(CliPath(), args, options).pid;
    return child;
}

// The child's wait status, once it has ended (SIGKILL after 30 s).
int Wait(const Child& child) {
    bool timed_out = false;
    int status = WaitStatus(child.pid, std::chrono::seconds(30), &timed_out);
    if (timed_out) ADD_FAILURE() << "korvex-cli did not end";
    return status;
}

std::string LogOf(const Child& child) {
    std::string text = ReadFile(child.log);
    unlink(child.log.c_str());
    return text;
}

// True once the child holds a file open whose path starts with `prefix`.
bool WaitForOpen(const Child& child, const std::string& prefix) {
    std::string fds = "/proc/" + std::to_string(child.pid) + "/fd";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.rfind(prefix, 0) == 0) return true;
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            return false;  // it ended
        usleep(200);
    }
    return false;
}

void Stop(const Child& child) {
    kill(child.pid, SIGSTOP);
    siginfo_t info{};
    // (A child that ended meanwhile is not waited for as if it stopped.)
    waitid(P_PID, static_cast<id_t>(child.pid), &info, WSTOPPED | WEXITED | WNOWAIT);
}

void Continue(const Child& child) {
    kill(child.pid, SIGCONT);
}

// The time the child's main thread (the engine's) has run, in ns; -1 when
// it cannot be read (the child ended).
std::int64_t MainThreadRunTime(const Child& child) {
    std::string pid = std::to_string(child.pid);
    std::ifstream stats("/proc/" + pid + "/task/" + pid + "/schedstat");
    std::int64_t ran = -1;
    stats >> ran;
    return stats ? ran : -1;
}

// Lets the stopped child run until its main thread has run `cpu` more (or it
// ends), and stops it again: on a loaded machine a wall-clock pause may pass
// without the child being scheduled at all.
void RunFor(const Child& child, std::chrono::nanoseconds cpu) {
    std::int64_t start = MainThreadRunTime(child);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    Continue(child);
    while (Clock::now() < deadline) {
        std::int64_t now = MainThreadRunTime(child);
        if (now < 0 || now - start >= cpu.count()) break;
        usleep(500);
    }
    Stop(child);
}

// The held parts are written for the classic rules, which skip every
// control byte in a body; "--classic" asks for them where the program
// has other rules by default.
std::vector<std::string> Classic(std::vector<std::string> args) {
    static const bool has_option =
        RunProgram(CliPath(), {"--help"}).out.find("--classic") != std::string::npos;
    if (has_option) args.insert(args.begin(), "--classic");
    return args;
}

constexpr off_t kHole = off_t{1} << 30;  // 1 GiB of NUL bytes, read at memory speed

// A JPEG part in classic form whose body holds a hole: the body's first
// bytes, the hole, the rest, a terminator. `bytes` receives what it decodes to.
std::string WriteHeldPart(const std::string& path, std::string* bytes) {
    std::string head = "Content-Type: image/jpeg; name=\"a.jpg\"\r\n\r\n/9j/4AAQ\r\n";
    std::string tail = "QUJD\r\n-\r\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()) + kHole),
              static_cast<ssize_t>(tail.size()));
    close(fd);
    if (bytes) *bytes = std::string("\xFF\xD8\xFF\xE0\x00\x10", 6) + "ABC";
    return path;
}

// Input with no body at all: the scanner reads through the hole.
std::string WriteLongScan(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, kHole), 0);
    close(fd);
    return path;
}

struct SignalCase {
    const char* name;
    int number;
};

TEST(OutputPath, EverySignalThatEndsTheProgramEndsItCleanlyInScanAndBody) {
    std::vector<SignalCase> signals = {
        {"SIGHUP", SIGHUP},       {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
        {"SIGPIPE", SIGPIPE},     {"SIGALRM", SIGALRM},     {"SIGTERM", SIGTERM},
        {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},     {"SIGPOLL", SIGPOLL},
        {"SIGPROF", SIGPROF},     {"SIGVTALRM", SIGVTALRM}, {"SIGXCPU", SIGXCPU},
        {"SIGSTKFLT", SIGSTKFLT}, {"SIGPWR", SIGPWR},       {"SIGRTMIN", SIGRTMIN},
        {"SIGRTMAX", SIGRTMAX},
    };
    Sandbox box;
    WriteHeldPart(box.In("body.txt"), nullptr);
    WriteLongScan(box.In("scan.txt"));
    for (const SignalCase& s : signals) {
        for (bool in_body : {true, false}) {
            SCOPED_TRACE(std::string(s.name) + (in_body ? " in a body" : " in a scan"));
            std::string input = box.In(in_body ? "body.txt" : "scan.txt");
            Child child = Spawn(box, Classic({"-y", "-o", box.Out(), input}));
            // In the body: the part's file is open. In the scan: the input.
            ASSERT_TRUE(WaitForOpen(child, in_body ? box.Out() : input));
            Stop(child);
            kill(child.pid, s.number);
            Continue(child);
            int status = Wait(child);
            std::string log = LogOf(child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.number)
                << "status " << status << "\n"
                << log;
            EXPECT_TRUE(TreeOf(box.Out()).empty());
        }
    }
}

TEST(OutputPath, AFileSizeLimitIsReportedAsAWriteFailureAndLeavesNothing) {
    Sandbox box;
    std::string large = GifBytes("large", 1 << 20);
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"big.gif\"", large));
    SpawnOptions limited;
    limited.file_size_limit = 64 * 1024;
    Child child = Spawn(box, {"-y", "-o", box.Out(), box.In("mail.txt")}, limited);
    int status = Wait(child);
    std::string log = LogOf(child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(log.find(box.Out("big.gif") + ": Unable to Write Output File"), std::string::npos)
        << log;
    EXPECT_TRUE(TreeOf(box.Out()).empty());
}

TEST(OutputPath, AnOutputFolderSwappedForALinkMidPartGetsThePartInTheRealFolder) {
    Sandbox box;
    std::string bytes;
    WriteHeldPart(box.In("mail.txt"), &bytes);
    std::string out = box.root() + "/out";
    std::string moved = box.root() + "/moved";
    Child child = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("mail.txt")}));
    ASSERT_TRUE(WaitForOpen(child, box.Out()));
    Stop(child);
    // The folder goes away; a link to a folder of someone else's takes its
    // place, holding a file under the part's name.
    ASSERT_EQ(rename(out.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(box.Outside("").c_str(), out.c_str()), 0);
    WriteFile(box.Outside("a.jpg"), "someone else's");
    Tree outside_before = TreeOf(box.root() + "/outside");
    Continue(child);
    int status = Wait(child);
    std::string log = LogOf(child);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    EXPECT_EQ(TreeOf(box.root() + "/outside"), outside_before);
    Tree landed = TreeOf(moved);
    EXPECT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed["a.jpg"], "file:" + bytes);
    // The report names where the part really is, and says why it is there.
    EXPECT_NE(log.find(moved + "/a.jpg\t"), std::string::npos) << log;
    EXPECT_NE(log.find("a.jpg: the folder was moved; saved as " + moved + "/a.jpg"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("exists"), std::string::npos) << log;
}

// The output folder renamed mid-part, nothing left at its old path: the part
// is where the folder went, and the notice says the folder was moved, not
// that a file took the name.
TEST(OutputPath, AnOutputFolderRenamedMidPartIsSaidToHaveMoved) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        Sandbox box;
        std::string bytes;
        WriteHeldPart(box.In("mail.txt"), &bytes);
        std::string out = box.root() + "/out";
        std::string moved = box.root() + "/renamed";
        std::vector<std::string> args = {"-y", "-o", box.Out(), box.In("mail.txt")};
        if (json) args.insert(args.begin(), "--json");
        Child child = Spawn(box, Classic(args));
        ASSERT_TRUE(WaitForOpen(child, box.Out()));
        Stop(child);
        ASSERT_EQ(rename(out.c_str(), moved.c_str()), 0);
        Continue(child);
        int status = Wait(child);
        std::string log = LogOf(child);

        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << log;
        EXPECT_FALSE(std::filesystem::exists(out));
        Tree landed = TreeOf(moved);
        EXPECT_EQ(landed.size(), 1u);
        EXPECT_EQ(landed["a.jpg"], "file:" + bytes);
        if (json)
            EXPECT_NE(log.find("\"path\":\"" + moved + "/a.jpg\""), std::string::npos) << log;
        else
            EXPECT_NE(log.find("a.jpg: the folder was moved; saved as " + moved + "/a.jpg"),
                      std::string::npos)
                << log;
        EXPECT_EQ(log.find("exists"), std::string::npos) << log;
    }
}

// An input that changes under the part being read fails the part: cut
// short, replaced, or cut short and grown back past its old length before
// the part ends (still an input that was cut).
TEST(OutputPath, AnInputCutShortOrReplacedMidPartFailsThePart) {
    enum class Change { kCutShort, kReplaced, kCutAndGrownBack };
    const std::pair<Change, const char*> changes[] = {
        {Change::kCutShort, "cut short"},
        {Change::kReplaced, "replaced"},
        {Change::kCutAndGrownBack, "cut short and grown back"},
    };
    for (const auto& [change, name] : changes) {
        SCOPED_TRACE(name);
        Sandbox box;
        std::string input = WriteHeldPart(box.In("mail.txt"), nullptr);
        struct stat st;
        ASSERT_EQ(stat(input.c_str(), &st), 0);
        Child child = Spawn(box, Classic({"-y", "-o", box.Out(), input}));
        ASSERT_TRUE(WaitForOpen(child, box.Out()));
        Stop(child);
        if (change == Change::kReplaced) {
            // A download restarted: another file under the input's name.
            WriteHeldPart(box.In("new.txt"), nullptr);
            ASSERT_EQ(rename(box.In("new.txt").c_str(), input.c_str()), 0);
        } else if (change == Change::kCutShort) {
            // A mailbox compacted: cut within the hole, before the body's end.
            ASSERT_EQ(truncate(input.c_str(), kHole / 2), 0);
        } else {
            // Cut inside the hole, well ahead of where the reading is; let it
            // read on a little (its looks between blocks see the cut), then
            // grow the file back to its old end.
            ASSERT_EQ(truncate(input.c_str(), kHole * 9 / 10), 0);
            RunFor(child, std::chrono::milliseconds(10));
            std::string tail = "QUJD\r\n-\r\n";
            int fd = open(input.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(
                pwrite(fd, tail.data(), tail.size(), st.st_size - static_cast<off_t>(tail.size())),
                static_cast<ssize_t>(tail.size()));
            close(fd);
        }
        Continue(child);
        int status = Wait(child);
        std::string log = LogOf(child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << log;
        EXPECT_NE(log.find(input + ": Unable to Read Input File"), std::string::npos) << log;
        EXPECT_TRUE(TreeOf(box.Out()).empty());
    }
}

// --force replaces only files that stood there before the run: never the
// input being read, never a part of the same run.
TEST(OutputPath, ForceNeverReplacesTheInputOrTheRunsOwnParts) {
    Sandbox box;
    std::string gif = GifBytes("no name");
    // No name in the headers: the proposal is the input's own path.
    std::string input = box.In("scan.gif");
    WriteFile(input, OnePartMessage("Content-Type: image/gif", gif));
    std::string before = ReadFile(input);
    RunResult run = box.Run(Classic({"-y", "--force", input}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(input), before);
    EXPECT_EQ(ReadFile(box.In("scan-1.gif")), gif);
    EXPECT_NE(run.err.find(input + " exists; saving as " + box.In("scan-1.gif")), std::string::npos)
        << run.err;

    // Two names cut to the same short name, where a file of the user's stood.
    std::string first = GifBytes("first"), second = GifBytes("second");
    WriteFile(box.In("two.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"holidaypicture1.gif\"", first) +
                  OnePartMessage("Content-Type: image/gif; name=\"holidaypicture2.gif\"", second));
    WriteFile(box.Out("holidayp.gif"), "the user's own, replaced as asked");
    run = box.Run(Classic({"-y", "--force", "-o", box.Out(), box.In("two.txt")}));
    EXPECT_EQ(run.status, 0) << run.err;
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out["holidayp.gif"], "file:" + first);
    EXPECT_EQ(out["holidayp-1.gif"], "file:" + second);
}

// A file system with neither unnamed files, no-replace renames nor links
// (FAT, exFAT, many network and FUSE mounts): the name is reserved with an
// exclusive create and the part renamed onto it. Parts still land under
// free names, --force still replaces, and an interrupted part is removed.
TEST(OutputPath, OnAFileSystemWithoutLinksEveryPartStillLands) {
    Sandbox box;
    std::string first = GifBytes("first"), second = GifBytes("second");
    WriteFile(box.In("two.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", first) +
                  OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", second));
    WriteFile(box.Out("a.gif"), "the user's own");
    SpawnOptions fat;
    fat.fat_like = true;

    Child child = Spawn(box, {"-y", "-o", box.Out(), box.In("two.txt")}, fat);
    int status = Wait(child);
    std::string log = LogOf(child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(out["a.gif"], "file:the user's own");
    EXPECT_EQ(out["a-1.gif"], "file:" + first);
    EXPECT_EQ(out["a-2.gif"], "file:" + second);

    child = Spawn(box, {"-y", "--force", "-o", box.Out(), box.In("two.txt")}, fat);
    status = Wait(child);
    log = LogOf(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    out = TreeOf(box.Out());
    EXPECT_EQ(out.size(), 4u);
    EXPECT_EQ(out["a.gif"], "file:" + first);  // replaced, as asked
    EXPECT_EQ(out["a-3.gif"], "file:" + second);

    // Interrupted mid-part: the hidden file goes too.
    WriteHeldPart(box.In("held.txt"), nullptr);
    Tree before = TreeOf(box.Out());
    child = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("held.txt")}), fat);
    ASSERT_TRUE(WaitForOpen(child, box.Out() + ".korvex-"));
    kill(child.pid, SIGTERM);
    status = Wait(child);
    LogOf(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(TreeOf(box.Out()), before);
}

// --sync: each part's file and then its folder are flushed before the part
// is reported; without it nothing is.
TEST(OutputPath, SyncFlushesEachPartsFileAndFolder) {
    Sandbox box;
    WriteFile(box.In("two.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("1")) +
                  OnePartMessage("Content-Type: image/gif; name=\"b.gif\"", GifBytes("2")));
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "--sync" : "without --sync");
        SpawnOptions logged;
        logged.fsync_log = box.top() + "/fsync.log";
        std::vector<std::string> args = {"-y", "-o", box.Out(), box.In("two.txt")};
        if (sync) args.insert(args.begin(), "--sync");
        Child child = Spawn(box, args, logged);
        int status = Wait(child);
        std::string log = LogOf(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        std::string flushed;
        if (access(logged.fsync_log.c_str(), F_OK) == 0) flushed = ReadFile(logged.fsync_log);
        unlink(logged.fsync_log.c_str());
        EXPECT_EQ(flushed, sync ? "file\nfolder\nfile\nfolder\n" : "");
        EXPECT_EQ(TreeOf(box.Out()).size(), 2u);
        unlink(box.Out("a.gif").c_str());
        unlink(box.Out("b.gif").c_str());
    }
}

// A folder the user may not search: the folder's error is reported at once
// for each part, not taken for a name that exists, and nothing is written.
TEST(OutputPath, AFolderThatCannotBeSearchedIsReportedAtOnce) {
    if (!CanRunUnprivileged())
        GTEST_SKIP() << "running as root, and nobody cannot reach " << CliPath();
    Sandbox box;
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("a")));
    ASSERT_EQ(chmod(box.Out().c_str(), 0600), 0);  // readable, not searchable
    RunOptions unprivileged;
    unprivileged.as_nobody = true;
    RunResult run = box.Run({"-y", "-o", box.Out(), box.In("mail.txt")}, unprivileged);
    chmod(box.Out().c_str(), 0755);
    ASSERT_FALSE(run.exec_failed);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(box.Out("a.gif") + ": Unable to Open Output File"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("exists"), std::string::npos) << run.err;
    EXPECT_TRUE(TreeOf(box.Out()).empty());
}

// The names a part's hidden files go under.
bool IsHidden(const std::string& name) {
    return name.rfind(".korvex-", 0) == 0;
}

std::size_t HiddenCount(const Tree& tree) {
    return static_cast<std::size_t>(
        std::count_if(tree.begin(), tree.end(), [](const auto& e) { return IsHidden(e.first); }));
}

// --force never replaces an input of the run, also one not read yet: one
// named later on the command line, or one a walk finds, also under another
// name (a hard link in the output folder).
TEST(OutputPath, ForceNeverReplacesALaterInputOfTheRun) {
    Sandbox box;
    std::string first = GifBytes("part of f1"), second = GifBytes("part of f2");
    std::string f1 = OnePartMessage("Content-Type: image/gif; name=\"f2.eml\"", first);
    std::string f2 = OnePartMessage("Content-Type: image/gif; name=\"inner.gif\"", second);
    SpawnOptions in_folder;
    in_folder.cwd = box.In("");
    // Runs `args` in the input folder: f2.eml in `read` is left as it was,
    // f1's part takes the next free name in `saved` and f2's part its own.
    const auto expect_f2_kept = [&](const std::vector<std::string>& args, const std::string& read,
                                    const std::string& saved) {
        Child child = Spawn(box, args, in_folder);
        int status = Wait(child);
        std::string log = LogOf(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
        EXPECT_EQ(ReadFile(box.In(read + "f2.eml")), f2);
        EXPECT_EQ(ReadFile(box.In(saved + "f2-1.eml")), first);
        EXPECT_EQ(ReadFile(box.In(saved + "inner.gif")), second) << log;
    };
    {
        SCOPED_TRACE("named");
        WriteFile(box.In("f1.eml"), f1);
        WriteFile(box.In("f2.eml"), f2);
        expect_f2_kept({"-y", "--force", "f1.eml", "f2.eml"}, "", "");
    }
    {
        SCOPED_TRACE("walked");
        ASSERT_EQ(mkdir(box.In("tree").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(box.In("out").c_str(), 0755), 0);
        WriteFile(box.In("tree/f1.eml"), f1);
        WriteFile(box.In("tree/f2.eml"), f2);
        ASSERT_EQ(link(box.In("tree/f2.eml").c_str(), box.In("out/f2.eml").c_str()), 0);
        expect_f2_kept({"-y", "--force", "-o", "out", "-r", "tree"}, "tree/", "out/");
    }
}

// mail.txt, one part named a.gif, with a file of the user's at a.gif in the
// output folder; returns the part's bytes.
std::string WritePartOverAUsersFile(const Sandbox& box) {
    std::string gif = GifBytes("the part");
    WriteFile(box.In("mail.txt"), OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", gif));
    WriteFile(box.Out("a.gif"), "stood there before the run");
    return gif;
}

// --force replaces only what stood there before the run: a file another
// program puts at the name while the part is being put there is kept, and
// the part takes the next free name.
TEST(OutputPath, ForceKeepsAFilePutAtTheNameDuringTheCommit) {
    Sandbox box;
    std::string gif = WritePartOverAUsersFile(box);
    SpawnOptions planting;
    planting.plant_name = "a.gif";
    Child child = Spawn(box, {"-y", "--force", "-o", box.Out(), box.In("mail.txt")}, planting);
    int status = Wait(child);
    std::string log = LogOf(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out["a.gif"], "file:planted");
    EXPECT_EQ(out["a-1.gif"], "file:" + gif);
    EXPECT_EQ(out.size(), 2u);
}

// --force names the part under a hidden name first and then swaps it in: a
// SIGKILL between the two leaves the whole part under that hidden name,
// which the next run into the folder removes.
TEST(OutputPath, ForceKilledBeforeTheSwapLeavesNothingOnceTheNextRunHasBeen) {
    Sandbox box;
    std::string gif = WritePartOverAUsersFile(box);
    SpawnOptions killed;
    killed.kill_at_rename = true;
    Child child = Spawn(box, {"-y", "--force", "-o", box.Out(), box.In("mail.txt")}, killed);
    int status = Wait(child);
    LogOf(child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(HiddenCount(TreeOf(box.Out())), 1u);
    WriteFile(box.In("next.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"n.gif\"", GifBytes("next")));
    RunResult run = box.Run({"-y", "-o", box.Out(), box.In("next.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(HiddenCount(out), 0u);
    EXPECT_EQ(out["a.gif"], "file:stood there before the run");
    EXPECT_EQ(out.size(), 2u);
}

// On a file system without unnamed files the part has a hidden name from
// its start: every signal that can be caught removes it, the signals of
// faults too, and so does a second interrupt that comes at once.
TEST(OutputPath, OnAFileSystemWithoutUnnamedFilesEverySignalRemovesThePart) {
    std::vector<SignalCase> signals = {
        {"SIGABRT", SIGABRT}, {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},     {"SIGTRAP", SIGTRAP},
        {"SIGSYS", SIGSYS},   {"SIGFPE", SIGFPE},   {"SIGILL", SIGILL},     {"SIGTERM", SIGTERM},
        {"SIGPIPE", SIGPIPE}, {"SIGPWR", SIGPWR},   {"SIGRTMIN", SIGRTMIN},
    };
    Sandbox box;
    WriteHeldPart(box.In("held.txt"), nullptr);
    SpawnOptions fat;
    fat.fat_like = true;
    for (const SignalCase& s : signals) {
        SCOPED_TRACE(s.name);
        Child child = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("held.txt")}), fat);
        ASSERT_TRUE(WaitForOpen(child, box.Out() + ".korvex-"));
        Stop(child);
        kill(child.pid, s.number);
        Continue(child);
        int status = Wait(child);
        LogOf(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.number) << status;
        EXPECT_TRUE(TreeOf(box.Out()).empty());
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("two SIGINTs, run " + std::to_string(i));
        Child child = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("held.txt")}), fat);
        ASSERT_TRUE(WaitForOpen(child, box.Out() + ".korvex-"));
        kill(child.pid, SIGINT);
        kill(child.pid, SIGINT);
        int status = Wait(child);
        LogOf(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_TRUE(TreeOf(box.Out()).empty());
    }
}

// What a SIGKILL leaves of a part (its hidden file) is removed by the next
// run that saves a part into that folder; a live process's is not.
TEST(OutputPath, WhatASigkillLeftIsRemovedByTheNextRunIntoThatFolder) {
    Sandbox box;
    WriteHeldPart(box.In("held.txt"), nullptr);
    std::string gif = GifBytes("next");
    WriteFile(box.In("next.txt"), OnePartMessage("Content-Type: image/gif; name=\"n.gif\"", gif));
    SpawnOptions fat;
    fat.fat_like = true;
    Child killed = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("held.txt")}), fat);
    ASSERT_TRUE(WaitForOpen(killed, box.Out() + ".korvex-"));
    kill(killed.pid, SIGKILL);
    Wait(killed);
    LogOf(killed);
    Tree left = TreeOf(box.Out());
    ASSERT_EQ(HiddenCount(left), 1u);
    // The next run into the folder removes it at its first part there, and
    // keeps its own; that one, still being written, stays through a third.
    Child alive = Spawn(box, Classic({"-y", "-o", box.Out(), box.In("held.txt")}), fat);
    ASSERT_TRUE(WaitForOpen(alive, box.Out() + ".korvex-"));
    Stop(alive);
    Tree during = TreeOf(box.Out());
    ASSERT_EQ(HiddenCount(during), 1u);
    EXPECT_NE(during.begin()->first, left.begin()->first);

    Child next = Spawn(box, {"-y", "-o", box.Out(), box.In("next.txt")}, fat);
    int status = Wait(next);
    std::string log = LogOf(next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out["n.gif"], "file:" + gif);
    EXPECT_EQ(HiddenCount(out), 1u);  // the live one's
    EXPECT_EQ(out.size(), 2u);
    kill(alive.pid, SIGKILL);
    Continue(alive);
    Wait(alive);
    LogOf(alive);
}

// No cap on the free-name search: with NAME and NAME-1 to NAME-99999 taken,
// parts of that name still land, the first under NAME-100000.
TEST(OutputPath, TheFreeNameSearchHasNoCap) {
    Sandbox box;
    std::string one = GifBytes("one"), two = GifBytes("two");
    WriteFile(box.In("two.txt"),
              OnePartMessage("Content-Type: image/jpeg; name=\"image001.jpg\"", one) +
                  OnePartMessage("Content-Type: image/jpeg; name=\"image001.jpg\"", two));
    for (int n = 0; n < 100000; ++n) {
        std::string name = n == 0 ? "image001.jpg" : "image001-" + std::to_string(n) + ".jpg";
        int fd = open(box.Out(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    RunResult run = box.Run({"-y", "-o", box.Out(), box.In("two.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(box.Out("image001-100000.jpg")), one);
    EXPECT_EQ(ReadFile(box.Out("image001-100001.jpg")), two);
}

// A taken name of 255 bytes, the most a name may have: the next free one
// keeps its number and extension, and loses characters of its stem.
TEST(OutputPath, ATakenNameOfTheLongestLengthTakesACutNameWithItsNumber) {
    Sandbox box;
    const std::string name = std::string(251, 'x') + ".jpg";
    std::string gif = GifBytes("long");
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/jpeg; name=\"" + name + "\"", gif));
    WriteFile(box.Out(name), "taken");
    RunOptions mail;
    mail.mail_rules = true;
    RunResult run = box.Run({"-y", "-o", box.Out(), box.In("mail.txt")}, mail);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string cut = std::string(249, 'x') + "-1.jpg";
    EXPECT_EQ(ReadFile(box.Out(cut)), gif);
    EXPECT_EQ(ReadFile(box.Out(name)), "taken");
}

// -o through a loop of links or a dangling link: the lookup's own reason.
TEST(OutputPath, OutputFolderLookupErrorsAreReportedAsWhatTheyAre) {
    Sandbox box;
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("a")));
    ASSERT_EQ(symlink("loop", box.Out("loop").c_str()), 0);
    ASSERT_EQ(symlink("nowhere/at-all", box.Out("dangling").c_str()), 0);
    struct Case {
        const char* folder;
        int error;
    };
    for (const Case& c : {Case{"loop/x", ELOOP}, Case{"dangling/x", ENOENT}}) {
        SCOPED_TRACE(c.folder);
        RunResult run = box.Run({"-y", "-o", box.Out(c.folder), box.In("mail.txt")});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(std::string("cannot create the output folder")), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(std::strerror(c.error)), std::string::npos) << run.err;
    }
    // A dry run that cannot look into the folder says what a real run says
    // when it starts the part there, with the lookup's reason; not that no
    // free name fits.
    RunResult listed = box.Run({"--list", "-o", box.Out("loop/x"), box.In("mail.txt")});
    EXPECT_EQ(listed.status, 2);
    EXPECT_NE(listed.err.find(std::string("Unable to Open Output File (") + std::strerror(ELOOP)),
              std::string::npos)
        << listed.err;
    EXPECT_EQ(listed.err.find("no free name"), std::string::npos) << listed.err;
    // A path too long to save under is said once, not followed by a
    // "Save Operation Cancelled" nobody asked for.
    std::string deep;
    while (deep.size() < 5000) deep += "d/";
    RunResult run = box.Run({"-y", "-o", box.Out(deep), box.In("mail.txt")});
    EXPECT_NE(run.err.find("too long"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Cancelled"), std::string::npos) << run.err;
}

// --sync also flushes the folder that holds each folder -o made.
TEST(OutputPath, SyncFlushesTheParentsOfTheFoldersItMakes) {
    Sandbox box;
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("1")));
    SpawnOptions logged;
    logged.fsync_log = box.top() + "/fsync.log";
    Child child =
        Spawn(box, {"--sync", "-y", "-o", box.Out("new/deeper"), box.In("mail.txt")}, logged);
    int status = Wait(child);
    std::string log = LogOf(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    std::string flushed = ReadFile(logged.fsync_log);
    unlink(logged.fsync_log.c_str());
    // out (holding new), new (holding deeper), then the part and its folder.
    EXPECT_EQ(flushed, "folder\nfolder\nfile\nfolder\n");
}

// Under the mail rules a part that cannot be saved (here --force onto a
// folder of the part's name) is reported and the message's next part is
// still saved; the classic rules end the input there, as they always have.
TEST(OutputPath, UnderTheMailRulesAPartThatCannotBeSavedCostsOnlyThatPart) {
    Sandbox box;
    std::string first = GifBytes("first"), second = GifBytes("second");
    WriteFile(box.In("two.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", first) +
                  OnePartMessage("Content-Type: image/gif; name=\"b.gif\"", second));
    ASSERT_EQ(mkdir(box.Out("a.gif").c_str(), 0755), 0);
    RunOptions mail;
    mail.mail_rules = true;
    RunResult run = box.Run({"-y", "--force", "-o", box.Out(), box.In("two.txt")}, mail);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(box.Out("a.gif") + ": Unable to Open Output File (" +
                           std::strerror(EISDIR) + ")"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(box.Out("b.gif")), second);
    ASSERT_EQ(unlink(box.Out("b.gif").c_str()), 0);

    run = box.Run({"-y", "--force", "-o", box.Out(), box.In("two.txt")});
    EXPECT_EQ(run.status, 2);
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out["a.gif"], "dir");
}

// SIGKILL cannot be caught: whatever moment it comes at, only complete
// parts are ever found under a name, and once the next run into the folder
// has been, nothing else is left either. With unnamed files the part has
// no name until it is complete; on a file system without them (played
// here), its hidden file and any reservation are removed by that next run.
TEST(OutputPath, SigkillAtRandomMomentsLeavesNoPartialFile) {
    for (bool fat_like : {false, true}) {
        SCOPED_TRACE(fat_like ? "without unnamed files or links" : "this machine's file system");
        Sandbox box;
        SpawnOptions o;
        o.fat_like = fat_like;
        std::string large = GifBytes("large", 2 << 20);
        WriteFile(box.In("mail.txt"),
                  OnePartMessage("Content-Type: image/gif; name=\"big.gif\"", large));
        std::string small = GifBytes("small");
        WriteFile(box.In("next.txt"),
                  OnePartMessage("Content-Type: image/gif; name=\"n.gif\"", small));
        // The moments are spread over one whole run's length, measured here.
        auto begin = Clock::now();
        Child timed = Spawn(box, {"-y", "-o", box.Out(), box.In("mail.txt")}, o);
        ASSERT_EQ(Wait(timed), 0);
        LogOf(timed);
        auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin);
        ASSERT_EQ(unlink(box.Out("big.gif").c_str()), 0);
        std::mt19937 random(15);
        std::uniform_int_distribution<long> delay_us(0, run_us.count() * 6 / 5);
        int complete = 0, nothing = 0, reservations = 0;
        for (int i = 0; i < 200; ++i) {
            Child child = Spawn(box, {"-y", "-o", box.Out(), box.In("mail.txt")}, o);
            usleep(static_cast<useconds_t>(delay_us(random)));  // a random moment, not a wait
            kill(child.pid, SIGKILL);
            Wait(child);
            LogOf(child);
            // What the kill left until a next run (a reservation that
            // never got its part, on a file system without links).
            Tree left = TreeOf(box.Out());
            if (left.count("big.gif") && left["big.gif"] == "file:") ++reservations;
            // After the next run into the folder: the whole part under the
            // name, or nothing; no hidden file, no empty one.
            Child next = Spawn(box, {"-y", "-o", box.Out(), box.In("next.txt")}, o);
            ASSERT_EQ(Wait(next), 0);
            LogOf(next);
            Tree out = TreeOf(box.Out());
            ASSERT_EQ(out["n.gif"], "file:" + small) << "kill " << i;
            if (out.count("big.gif")) {
                // Not compared with ASSERT_EQ: a mismatch would print 2 MiB.
                ASSERT_TRUE(out["big.gif"] == "file:" + large)
                    << "kill " << i << ": " << out["big.gif"].size() << " bytes";
                ++complete;
            } else {
                ++nothing;
            }
            ASSERT_EQ(out.size(), out.count("big.gif") + 1u)
                << "kill " << i << ": " << out.begin()->first;
            unlink(box.Out("big.gif").c_str());
            unlink(box.Out("n.gif").c_str());
        }
        RecordProperty(fat_like ? "reserved_killed_with_nothing_left" : "killed_with_nothing_left",
                       nothing);
        RecordProperty(fat_like ? "reserved_killed_after_the_part_was_complete"
                                : "killed_after_the_part_was_complete",
                       complete);
        if (fat_like)
            RecordProperty("reserved_killed_between_reservation_and_rename", reservations);
    }
}

// Several processes saving parts of one name into one folder: every part
// lands under a name of its own, none is lost.
TEST(OutputPath, ParallelRunsOfOneNameLoseNothing) {
    constexpr int kProcesses = 8;
    constexpr int kInputsEach = 40;
    Sandbox box;
    std::vector<Child> children;
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> args = {"-q", "-y", "-o", box.Out()};
        for (int i = 0; i < kInputsEach; ++i) {
            std::string name = box.In("m" + std::to_string(p) + "-" + std::to_string(i) + ".eml");
            WriteFile(name, OnePartMessage("Content-Type: image/jpeg; name=\"image001.jpg\"",
                                           GifBytes(name)));
            args.push_back(name);
        }
        children.push_back(Spawn(box, args));
    }
    for (const Child& child : children) {
        int status = Wait(child);
        std::string log = LogOf(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    }
    Tree out = TreeOf(box.Out());
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kProcesses * kInputsEach));
    // Each input's bytes exactly once.
    std::vector<std::string> contents;
    for (const auto& [name, entry] : out) contents.push_back(entry);
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(std::unique(contents.begin(), contents.end()), contents.end());
}

}  // namespace
