// Something already stands where a part is to be saved: a file, a link
// planted to a file outside, a dangling link, a folder. Without --force the
// part takes a free name beside it; with --force a file or link is replaced
// as a name, and a link is never followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hostile_runner.h"

namespace {

enum class Planted { kFile, kLinkToOutsideFile, kDanglingLink, kFolder };

struct TargetCase {
    const char* label;
    Planted planted;
    bool force;
    int status;
    const char* saved_as;  // where the part ends up, or nullptr
    bool target_kept;      // what was planted is still there, as it was
};

const TargetCase kTargetCases[] = {
    {"existing file", Planted::kFile, false, 0, "photo-1.gif", true},
    {"existing file, --force", Planted::kFile, true, 0, "photo.gif", false},
    {"link to a file outside", Planted::kLinkToOutsideFile, false, 0, "photo-1.gif", true},
    {"link to a file outside, --force", Planted::kLinkToOutsideFile, true, 0, "photo.gif", false},
    {"dangling link", Planted::kDanglingLink, false, 0, "photo-1.gif", true},
    {"dangling link, --force", Planted::kDanglingLink, true, 0, "photo.gif", false},
    {"folder", Planted::kFolder, false, 0, "photo-1.gif", true},
    {"folder, --force", Planted::kFolder, true, 2, nullptr, true},
};

void Plant(const Sandbox& box, Planted planted) {
    std::string target = box.Out("photo.gif");
    switch (planted) {
        case Planted::kFile:
            WriteFile(target, "the user's own photo");
            break;
        case Planted::kLinkToOutsideFile:
            ASSERT_EQ(symlink(box.Outside("secret.txt").c_str(), target.c_str()), 0);
            break;
        case Planted::kDanglingLink:
            ASSERT_EQ(symlink(box.Outside("created-through-link").c_str(), target.c_str()), 0);
            break;
        case Planted::kFolder:
            ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
            break;
    }
}

TEST(HostileTargets, NoLinkIsFollowedAndNothingIsReplacedUnasked) {
    for (const TargetCase& c : kTargetCases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        const std::string bytes = GifBytes(c.label);
        WriteFile(box.In("mail.txt"),
                  OnePartMessage("Content-Type: image/gif; name=\"photo.gif\"", bytes));
        WriteFile(box.Outside("secret.txt"), "keep me");
        Plant(box, c.planted);
        Tree outside_before = TreeOf(box.root() + "/outside");
        Tree out_before = TreeOf(box.Out());

        std::vector<std::string> args = {"--yes", "-o", box.Out(), box.In("mail.txt")};
        if (c.force) args.insert(args.begin(), "--force");
        RunResult run = box.Run(args);

        EXPECT_EQ(run.status, c.status) << run.err;
        // Nothing outside the output folder changed, whatever a link pointed at.
        EXPECT_EQ(TreeOf(box.root() + "/outside"), outside_before);
        Tree out_after = TreeOf(box.Out());
        std::vector<std::string> expected_changes;
        if (c.saved_as) {
            EXPECT_EQ(out_after[c.saved_as], "file:" + bytes);
            expected_changes.push_back(c.saved_as);
        }
        if (c.target_kept) {
            EXPECT_EQ(out_after["photo.gif"], out_before["photo.gif"]);
        }
        EXPECT_EQ(Changes(out_before, out_after), expected_changes);
        if (c.status != 0) {
            EXPECT_NE(run.err.find("Unable to Open Output File"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
