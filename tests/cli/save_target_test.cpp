// The choice of where a part is saved, called directly from cli_core: the
// path offered for a proposal and an output folder, and the path settled on
// for what already stands there, with and without --force.

#include "save_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// A link and a dangling link are separate kinds because a check that follows links, such as stat,
// reports the dangling one as missing, while the table expects both to count as occupying the
// path.
enum class Standing { kFile, kLink, kDanglingLink, kFolder };

// One entry that Make plants before the paths are worked out. The name carries no "@", since Make
// puts the scratch folder's path in front of it.
struct Existing {
    const char* name;  // relative to the scratch folder
    Standing what;
};

struct TargetCase {
    const char* label;
    const char* proposal;    // "@" stands for the scratch folder's path (ending in '/')
    const char* output_dir;  // null: beside the proposal
    bool force;
    // Planted in this order; the parent folder of each name must be one of those the test creates
    // first.
    std::vector<Existing> existing;
    const char* offered;  // null: AcceptedPath refuses
    // Not looked at when offered is null, and neither is settled: the loop moves on after checking
    // the refusal.
    TargetChoice choice;
    const char* settled;
};

// Replaces each "@" with the folder and copies other characters as they are. With folder
// "/tmp/t/", "@in/a.gif" becomes "/tmp/t/in/a.gif", while "a.gif" stays relative. A case therefore
// cannot contain a literal "@".
std::string Expand(const char* text, const std::string& folder) {
    std::string result;
    for (const char* p = text; *p != '\0'; ++p) result += *p == '@' ? folder : std::string(1, *p);
    return result;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this function,
// so the calling test carries on with its next step.
void Make(const TempDir& dir, const Existing& e) {
    std::string path = dir.path() + e.name;
    switch (e.what) {
        case Standing::kFile:
            dir.Write(e.name, "old");
            break;
        case Standing::kLink:
            // The link gets a real target with known content, so the test can later tell whether
            // anything was written through it.
            dir.Write("victim", "precious");
            ASSERT_EQ(symlink((dir.path() + "victim").c_str(), path.c_str()), 0);
            break;
        case Standing::kDanglingLink:
            // Nothing here creates "nowhere", which is what keeps the link dangling.
            ASSERT_EQ(symlink((dir.path() + "nowhere").c_str(), path.c_str()), 0);
            break;
        case Standing::kFolder:
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            break;
    }
}

TEST(SaveTarget, OfferedAndSettledPaths) {
    using enum Standing;
    // The cases keep only a pointer into this string, so it has to outlive them. Its run of d's
    // alone fills kSavedPathCapacity, leaving no room for the scratch path, the file name or the
    // terminator.
    const std::string kLongFolder = "@" + std::string(kSavedPathCapacity, 'd');
    // The offered path does not depend on what exists; only the settled one does. For "@in/a.gif"
    // with "@out", the offer is "@out/a.gif" even when that file is there, and settling then gives
    // "@out/a-1.gif".
    const TargetCase cases[] = {
        {"beside the proposal",
         "@in/a.gif",
         nullptr,
         false,
         {},
         "@in/a.gif",
         TargetChoice::kAsWanted,
         "@in/a.gif"},
        {"into the output folder",
         "@in/a.gif",
         "@out",
         false,
         {},
         "@out/a.gif",
         TargetChoice::kAsWanted,
         "@out/a.gif"},
        {"output folder with a trailing slash",
         "@in/a.gif",
         "@out/",
         false,
         {},
         "@out/a.gif",
         TargetChoice::kAsWanted,
         "@out/a.gif"},
        {"a proposal without folder",
         "a.gif",
         "@out",
         false,
         {},
         "@out/a.gif",
         TargetChoice::kAsWanted,
         "@out/a.gif"},
        {"a file stands there",
         "@in/a.gif",
         "@out",
         false,
         {{"out/a.gif", kFile}},
         "@out/a.gif",
         TargetChoice::kRenamed,
         "@out/a-1.gif"},
        {"the first free name is taken too",
         "@in/a.gif",
         "@out",
         false,
         {{"out/a.gif", kFile}, {"out/a-1.gif", kFile}},
         "@out/a.gif",
         TargetChoice::kRenamed,
         "@out/a-2.gif"},
        {"force takes the path whatever stands there",
         "@in/a.gif",
         "@out",
         true,
         {{"out/a.gif", kFile}},
         "@out/a.gif",
         TargetChoice::kAsWanted,
         "@out/a.gif"},
        {"a link counts as standing there",
         "@in/a.gif",
         "@out",
         false,
         {{"out/a.gif", kLink}},
         "@out/a.gif",
         TargetChoice::kRenamed,
         "@out/a-1.gif"},
        {"so does a dangling link",
         "@in/a.gif",
         "@out",
         false,
         {{"out/a.gif", kDanglingLink}},
         "@out/a.gif",
         TargetChoice::kRenamed,
         "@out/a-1.gif"},
        {"a folder in the way",
         "@in/a.gif",
         "@out",
         false,
         {{"out/a.gif", kFolder}},
         "@out/a.gif",
         TargetChoice::kRenamed,
         "@out/a-1.gif"},
        {"a folder in the way with force is left to the engine",
         "@in/a.gif",
         "@out",
         true,
         {{"out/a.gif", kFolder}},
         "@out/a.gif",
         TargetChoice::kAsWanted,
         "@out/a.gif"},
        {"the number goes before the last dot",
         "@in/x.tar.gz",
         nullptr,
         false,
         {{"in/x.tar.gz", kFile}},
         "@in/x.tar.gz",
         TargetChoice::kRenamed,
         "@in/x.tar-1.gz"},
        {"a leading dot is not an extension",
         "@in/.gif",
         nullptr,
         false,
         {{"in/.gif", kFile}},
         "@in/.gif",
         TargetChoice::kRenamed,
         "@in/.gif-1"},
        {"a dot in the folder is not an extension",
         "@in.d/readme",
         nullptr,
         false,
         {{"in.d/readme", kFile}},
         "@in.d/readme",
         TargetChoice::kRenamed,
         "@in.d/readme-1"},
        {"a proposal that names its folder is refused",
         "@in/..",
         "@out",
         false,
         {},
         nullptr,
         TargetChoice::kAsWanted,
         ""},
        {"an output folder too long for any path",
         "@in/a.gif",
         kLongFolder.c_str(),
         false,
         {},
         nullptr,
         TargetChoice::kAsWanted,
         ""},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps entries planted for one from changing the names another
        // finds free.
        TempDir dir;
        // These must exist before Make runs, as it creates entries inside them but no parent
        // folders.
        for (const char* folder : {"in", "out", "in.d"})
            ASSERT_EQ(mkdir((dir.path() + folder).c_str(), 0755), 0);
        for (const Existing& e : c.existing) Make(dir, e);
        std::string proposal = Expand(c.proposal, dir.path());
        std::string output_dir = c.output_dir ? Expand(c.output_dir, dir.path()) : "";

        char offered[kSavedPathCapacity];
        // A null folder is passed on as null, not as the empty string held in output_dir, because
        // null is what selects the place beside the proposal.
        bool accepted = AcceptedPath(proposal.c_str(), c.output_dir ? output_dir.c_str() : nullptr,
                                     offered, sizeof offered);
        if (!c.offered) {
            EXPECT_FALSE(accepted);
            continue;
        }
        // Stops the whole test on an unexpected refusal, since the offered buffer is read from
        // here on.
        ASSERT_TRUE(accepted);
        EXPECT_EQ(offered, Expand(c.offered, dir.path()));

        char settled[kSavedPathCapacity];
        auto memory = std::make_unique<OutputMemory>();
        SystemError error = kNoError;
        EXPECT_EQ(SettleTarget(offered, c.force, *memory, settled, sizeof settled, error),
                  c.choice);
        EXPECT_EQ(settled, Expand(c.settled, dir.path()));
        // Make writes "victim" only for kLink, so the content is checked only in a case whose sole
        // entry is such a link.
        if (c.existing.size() == 1 && c.existing[0].what == kLink) {
            EXPECT_EQ(dir.Read("victim"), "precious");  // looked at, never followed
        }
    }
}

// Both calls use the same occupied path, and only the buffer size differs. If the wanted path has
// 20 characters, 21 bytes hold it with its terminator, but "a-1.gif" makes it 22 characters and
// needs 23 bytes.
TEST(SaveTarget, NoFreeNameThatFitsIsSaid) {
    TempDir dir;
    dir.Write("a.gif", "old");
    std::string wanted = dir.path() + "a.gif";
    char settled[kSavedPathCapacity];
    auto memory = std::make_unique<OutputMemory>();
    SystemError error = kNoError;
    // Room for the wanted path, not for "a-1.gif".
    EXPECT_EQ(SettleTarget(wanted.c_str(), false, *memory, settled, wanted.size() + 1, error),
              TargetChoice::kNoFreeName);
    // One byte less leaves no room for the terminator, so even the wanted path does not fit. That
    // is reported as kTooLong rather than kNoFreeName, although the file still stands there.
    EXPECT_EQ(SettleTarget(wanted.c_str(), false, *memory, settled, wanted.size(), error),
              TargetChoice::kTooLong);
}

}  // namespace
