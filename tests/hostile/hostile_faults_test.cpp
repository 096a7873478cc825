// Writing fails: the output folder refuses new files, or the disk fills up
// in the middle of a part. The run reports it and fails, nothing half
// written is left, and a file the user chose to replace is still whole.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hostile_runner.h"

namespace {

bool HoldsTemporaryFile(const Tree& tree) {
    for (const auto& [path, entry] : tree)
        if (path.find(".korvex-") != std::string::npos) return true;
    return false;
}

TEST(HostileFaults, AnOutputFolderThatIsNotWritableIsReported) {
    if (!CanRunUnprivileged())
        GTEST_SKIP() << "running as root, and nobody cannot reach " << CliPath();
    Sandbox box;
    WriteFile(box.In("mail.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"a.gif\"", GifBytes("locked")));
    chmod(box.Out().c_str(), 0555);
    Tree before = TreeOf(box.root());
    RunOptions unprivileged;
    unprivileged.as_nobody = true;
    RunResult run = box.Run({"--yes", "-o", box.Out(), box.In("mail.txt")}, unprivileged);
    ASSERT_FALSE(run.exec_failed) << "could not run the program as nobody";
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(box.Out("a.gif") + ": Unable to Open Output File"), std::string::npos)
        << run.err;
    EXPECT_EQ(Changes(before, TreeOf(box.root())), std::vector<std::string>{});
}

struct FullDiskCase {
    const char* label;
    bool existing_target;  // the user's own file stands at the target
    bool force;
    std::size_t part_bytes;  // the part that does not fit
    std::uint64_t room;      // the file size limit
};

const FullDiskCase kFullDiskCases[] = {
    {"new file", false, false, 1 << 20, 64 * 1024},
    {"beside an existing file", true, false, 1 << 20, 64 * 1024},
    {"replacing an existing file with --force", true, true, 1 << 20, 64 * 1024},
    // Its body is read, decoded and written by the block workers, and the
    // write that fails is a worker's, mid-body.
    {"a large part", false, false, 12 << 20, 3 << 20},
};

// A file size limit stands in for a full disk: the write past it fails
// (EFBIG) as a write to a full disk does (ENOSPC).
TEST(HostileFaults, AFullDiskFailsThePartAndKeepsWhatWasThere) {
    for (const FullDiskCase& c : kFullDiskCases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        // A small first part that fits, then one that does not.
        std::string small = GifBytes("fits");
        std::string large = GifBytes("too large", c.part_bytes);
        std::string message = OnePartMessage("Content-Type: image/gif; name=\"small.gif\"", small) +
                              OnePartMessage("Content-Type: image/gif; name=\"photo.gif\"", large);
        WriteFile(box.In("mail.txt"), message);
        if (c.existing_target) WriteFile(box.Out("photo.gif"), "the user's own photo");
        Tree before = TreeOf(box.Out());

        RunOptions full_disk;
        full_disk.file_size_limit = c.room;
        std::vector<std::string> args = {"--yes", "-o", box.Out(), box.In("mail.txt")};
        if (c.force) args.insert(args.begin(), "--force");
        RunResult run = box.Run(args, full_disk);

        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Unable to Write Output File"), std::string::npos) << run.err;
        Tree after = TreeOf(box.Out());
        EXPECT_FALSE(HoldsTemporaryFile(after));
        // The part that fitted is saved whole; the other left no trace.
        EXPECT_EQ(Changes(before, after), std::vector<std::string>{"small.gif"});
        EXPECT_EQ(after["small.gif"], "file:" + small);
        if (c.existing_target) {
            EXPECT_EQ(after["photo.gif"], "file:the user's own photo");
        }
        // The failed part is not reported as saved.
        EXPECT_EQ(run.out.find("photo"), std::string::npos) << run.out;
    }
}

}  // namespace
