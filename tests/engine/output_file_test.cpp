// The output path on file systems that lack some of its calls, played by a
// fake that forwards to the real calls, refuses those a file system of the
// kind would refuse, counts every call, and can plant a file at a name just
// before the part is named there (another process taking it meanwhile).

#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "app_state.h"
#include "temp_dir.h"

namespace {

struct Lacks {
    bool unnamed;     // no O_TMPFILE
    bool no_replace;  // no RENAME_NOREPLACE
    bool links;       // no hard links
    bool empty_path;  // linkat cannot name a descriptor (AT_EMPTY_PATH), as on older kernels
};

struct Counts {
    int unnamed_opens = 0;
    int links = 0;
    int renames = 0;
    int exclusive_opens = 0;
    int writes = 0;
    int fsyncs = 0;
    int looks = 0;       // fstatat
    int path_looks = 0;  // of them, by a path from the current folder
};

// The fake's state lives in the test that installs it.
struct Fake {
    Lacks lacks{};
    Counts counts;
    std::string plant_at;  // planted just before the first call that names a part
    int plant_folder = -1;
};
Fake* fake = nullptr;

void PlantIfAsked(int folder) {
    if (fake->plant_at.empty()) return;
    int fd = ::openat(folder, fake->plant_at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        ssize_t ignored = ::write(fd, "planted", 7);
        (void)ignored;
        ::close(fd);
    }
    fake->plant_at.clear();
}

int FakeOpenat(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        ++fake->counts.unnamed_opens;
        if (fake->lacks.unnamed) {
            errno = EOPNOTSUPP;
            return -1;
        }
    } else if ((flags & O_EXCL) && std::strncmp(name, ".korvex-", 8) != 0) {
        ++fake->counts.exclusive_opens;
    }
    return ::openat(folder, name, flags, mode);
}

int FakeLinkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    ++fake->counts.links;
    PlantIfAsked(to_folder);
    if ((flags & AT_EMPTY_PATH) && fake->lacks.empty_path) {
        errno = ENOENT;
        return -1;
    }
    if (fake->lacks.links) {
        errno = EPERM;
        return -1;
    }
    return ::linkat(from_folder, from, to_folder, to, flags);
}

int FakeRenameat2(int from_folder, const char* from, int to_folder, const char* to,
                  unsigned flags) {
    ++fake->counts.renames;
    if (flags != 0 && fake->lacks.no_replace) {
        errno = EINVAL;
        return -1;
    }
    if (flags != 0) PlantIfAsked(to_folder);
    return ::renameat2(from_folder, from, to_folder, to, flags);
}

ssize_t FakeWrite(int fd, const void* data, std::size_t length) {
    ++fake->counts.writes;
    return ::write(fd, data, length);
}

int FakeFsync(int fd) {
    ++fake->counts.fsyncs;
    return ::fsync(fd);
}

int FakeFstatat(int folder, const char* name, struct stat* st, int flags) {
    ++fake->counts.looks;
    if (folder == AT_FDCWD) ++fake->counts.path_looks;
    return ::fstatat(folder, name, st, flags);
}

// In the table's order; the calls left null are the system's own.
constexpr OutputSystemCalls kFakeCalls = {
    FakeOpenat, FakeLinkat, FakeRenameat2, nullptr, FakeWrite, FakeFsync, nullptr,
    nullptr,    nullptr,    FakeFstatat,   nullptr, nullptr,   nullptr,   nullptr,
    nullptr,    nullptr,    nullptr,       nullptr, nullptr,   nullptr,   nullptr,
};

class OutputFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = &state;
        OutputUseSystemCalls(&kFakeCalls);
        memory = std::make_unique<OutputMemory>();
    }
    void TearDown() override {
        OutputUseSystemCalls(nullptr);
        fake = nullptr;
    }

    // One part of `bytes` wanted at `name` in the folder; true when it was
    // committed, with out.final_path where it went.
    bool SavePart(const std::string& name, const std::string& bytes, const OutputRules& rules) {
        if (!OutputCreate(out, (dir.path() + name).c_str(), false, rules.no_replace)) return false;
        for (char c : bytes) OutputPutByte(out, static_cast<unsigned char>(c));
        return OutputCommit(out, rules, *memory);
    }

    Fake state;
    TempDir dir;
    OutputFile out{};
    std::unique_ptr<OutputMemory> memory;
};

OutputRules NoReplace() {
    OutputRules rules{};
    rules.no_replace = true;
    return rules;
}

struct FileSystemCase {
    const char* label;
    Lacks lacks;
    OutputMethod method;  // what the part ends up held as
};

const FileSystemCase kFileSystems[] = {
    {"everything", {false, false, false, false}, kOutputUnnamed},
    {"no unnamed files", {true, false, false, false}, kOutputHidden},
    {"no unnamed files, no no-replace rename", {true, true, false, false}, kOutputHidden},
    {"no unnamed files, no no-replace rename, no links (FAT-like)",
     {true, true, true, false},
     kOutputReserved},
};

TEST_F(OutputFileTest, EveryFileSystemTakesTheNameOrTheNextFreeOneAndLeavesNothingElse) {
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.label);
        state.lacks = c.lacks;
        dir.Write("taken.gif", "old");

        ASSERT_TRUE(SavePart("free.gif", "one", NoReplace())) << std::strerror(out.error.code);
        EXPECT_EQ(std::string(out.final_path), dir.path() + "free.gif");
        EXPECT_EQ(out.method, c.method);
        ASSERT_TRUE(SavePart("taken.gif", "two", NoReplace()));
        EXPECT_EQ(std::string(out.final_path), dir.path() + "taken-1.gif");
        // Taken meanwhile: planted just before the part is named.
        state.plant_at = "late.gif";
        ASSERT_TRUE(SavePart("late.gif", "three", NoReplace()));
        EXPECT_EQ(std::string(out.final_path), dir.path() + "late-1.gif");
        // Abandoned mid-part.
        ASSERT_TRUE(OutputCreate(out, (dir.path() + "gone.gif").c_str(), false, true));
        OutputPutByte(out, 'x');
        OutputFlush(out);
        OutputDiscard(out);

        EXPECT_EQ(dir.Listing(), "free.gif late-1.gif late.gif taken-1.gif taken.gif");
        EXPECT_EQ(dir.Read("free.gif"), "one");
        EXPECT_EQ(dir.Read("taken.gif"), "old");
        EXPECT_EQ(dir.Read("taken-1.gif"), "two");
        EXPECT_EQ(dir.Read("late.gif"), "planted");
        EXPECT_EQ(dir.Read("late-1.gif"), "three");
        for (const char* name : {"free.gif", "taken.gif", "taken-1.gif", "late.gif", "late-1.gif"})
            unlink((dir.path() + name).c_str());
        *memory = OutputMemory{};
    }
}

TEST_F(OutputFileTest, WithoutEmptyPathLinksUnnamedFilesAreNamedThroughProc) {
    state.lacks.empty_path = true;
    dir.Write("taken.gif", "old");
    for (const char* name : {"a.gif", "taken.gif", "a.gif"})
        ASSERT_TRUE(SavePart(name, name, NoReplace())) << std::strerror(out.error.code);
    EXPECT_EQ(out.method, kOutputUnnamed);
    EXPECT_EQ(dir.Listing(), "a-1.gif a.gif taken-1.gif taken.gif");
    EXPECT_EQ(dir.Read("taken-1.gif"), "taken.gif");
    // The refused call is tried once, not once per part.
    EXPECT_EQ(state.counts.links, 1 + 4);
}

TEST_F(OutputFileTest, ManyPartsOfOneNameCostOneTryEach) {
    int index = 0;
    for (const FileSystemCase& c : kFileSystems) {
        SCOPED_TRACE(c.label);
        state.lacks = c.lacks;
        *memory = OutputMemory{};
        state.counts = Counts{};
        const std::string name = "same" + std::to_string(index++) + ".jpg";
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(SavePart(name, "x", NoReplace()));
        EXPECT_TRUE(dir.Exists(name.substr(0, name.size() - 4) + "-49.jpg"));
        // The same calls for every part, however many came before: one, or
        // those that the file system refuses first.
        int namings = state.counts.links + state.counts.renames + state.counts.exclusive_opens;
        int per_part = c.lacks.links ? 4 : c.lacks.no_replace ? 2 : 1;
        EXPECT_EQ(namings, 50 * per_part);
    }
}

// Parts in a row in the folder the run holds open: one look at its path
// each, at the part's end, which the next part takes when it starts soon
// after; a folder swapped between two parts further apart than that gets
// the next part, and a folder renamed during a part is said where it went.
TEST_F(OutputFileTest, AHeldFolderIsLookedAtOncePerPartAndSwapsAndMovesAreSeen) {
    ASSERT_EQ(mkdir((dir.path() + "sub").c_str(), 0755), 0);
    auto save = [this](const std::string& name) {
        if (!OutputCreate(out, (dir.path() + "sub/" + name).c_str(), false, true, memory.get()))
            return false;
        OutputPutByte(out, 'x');
        return OutputCommit(out, NoReplace(), *memory);
    };
    OutputSetFolderSeenValid(INT64_MAX / 2);  // every part starts "soon after"
    ASSERT_TRUE(save("a0.jpg"));
    for (int i = 1; i <= 3; ++i) {
        state.counts = Counts{};
        ASSERT_TRUE(save("a" + std::to_string(i) + ".jpg"));
        EXPECT_EQ(state.counts.path_looks, 1);
    }

    // Another folder at the path between two parts: the next part goes there.
    OutputSetFolderSeenValid(0);
    ASSERT_EQ(rename((dir.path() + "sub").c_str(), (dir.path() + "old").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path() + "sub").c_str(), 0755), 0);
    ASSERT_TRUE(save("b.jpg"));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "sub/b.jpg");
    EXPECT_TRUE(dir.Exists("sub/b.jpg"));
    EXPECT_FALSE(dir.Exists("old/b.jpg"));

    // The folder renamed while a part is written: the part goes with it.
    OutputSetFolderSeenValid(INT64_MAX / 2);
    ASSERT_TRUE(OutputCreate(out, (dir.path() + "sub/c.jpg").c_str(), false, true, memory.get()));
    ASSERT_EQ(rename((dir.path() + "sub").c_str(), (dir.path() + "moved").c_str()), 0);
    OutputPutByte(out, 'x');
    ASSERT_TRUE(OutputCommit(out, NoReplace(), *memory));
    EXPECT_TRUE(dir.Exists("moved/c.jpg"));
    EXPECT_NE(std::string(out.final_path).find("/moved/c.jpg"), std::string::npos)
        << out.final_path;
    OutputSetFolderSeenValid(-1);
    OutputReleaseFolder(*memory);
}

// With NAME and NAME-1 to NAME-4999 taken and nothing remembered (a new
// run), the first free name is found by doubling and halving: a few dozen
// looks and one naming call, not one try per taken name.
TEST_F(OutputFileTest, TheFirstFreeNameAfterManyTakenIsFoundInLogarithmicLooks) {
    constexpr int kTaken = 5000;
    for (int n = 0; n < kTaken; ++n) {
        const std::string name = n == 0 ? "many.jpg" : "many-" + std::to_string(n) + ".jpg";
        int fd = ::open((dir.path() + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(SavePart("many.jpg", "x", NoReplace()));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "many-5000.jpg");
    const int namings = state.counts.links + state.counts.renames + state.counts.exclusive_opens;
    EXPECT_LE(namings, 2);
    // 2 log2(5000) is about 25; the folder's own checks add a few.
    EXPECT_LE(state.counts.looks, 40);
}

TEST_F(OutputFileTest, ReplacesOnlyWhatTheRulesAllowAndNeverTheInput) {
    std::string input = dir.Write("in.txt", "the input");
    dir.Write("old.gif", "old");
    struct stat st;
    ASSERT_EQ(stat(input.c_str(), &st), 0);
    OutputRules rules{};
    rules.keep_set = true;
    rules.keep_dev = st.st_dev;
    rules.keep_ino = st.st_ino;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    rules.replace_before_sec = now.tv_sec;
    rules.replace_before_nsec = now.tv_nsec;

    ASSERT_TRUE(SavePart("in.txt", "part", rules));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "in-1.txt");
    ASSERT_TRUE(SavePart("old.gif", "first", rules));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "old.gif");
    // The run's own part is never replaced.
    ASSERT_TRUE(SavePart("old.gif", "second", rules));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "old-1.gif");
    EXPECT_EQ(dir.Read("in.txt"), "the input");
    EXPECT_EQ(dir.Read("old.gif"), "first");
    EXPECT_EQ(dir.Read("old-1.gif"), "second");
    EXPECT_EQ(dir.Listing(), "in-1.txt in.txt old-1.gif old.gif");
}

// The desktop's rules: replacing allowed for what stood at the name when
// the user chose it (replace_before is that moment), the run's own files
// included, since each replacement was confirmed.
OutputRules ChosenNow() {
    OutputRules rules{};
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    rules.replace_before_sec = now.tv_sec;
    rules.replace_before_nsec = now.tv_nsec;
    rules.own_files_replaceable = true;
    return rules;
}

TEST_F(OutputFileTest, ConfirmedReplacementsOnlyAndTheAcceptedNameWhenItIsFree) {
    // A file put at a free name after the user chose it is kept: put there
    // while the part is written, or just before the part is named there.
    usleep(20 * 1000);  // past the coarse clock's tick
    OutputRules rules = ChosenNow();
    ASSERT_TRUE(OutputCreate(out, (dir.path() + "late.gif").c_str(), false, false));
    OutputPutByte(out, 'x');
    usleep(20 * 1000);
    dir.Write("late.gif", "appeared");
    ASSERT_TRUE(OutputCommit(out, rules, *memory));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "late-1.gif");
    EXPECT_EQ(dir.Read("late.gif"), "appeared");
    unlink((dir.path() + "late.gif").c_str());
    unlink((dir.path() + "late-1.gif").c_str());
    rules = ChosenNow();
    state.plant_at = "free.gif";
    ASSERT_TRUE(SavePart("free.gif", "part", rules));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "free-1.gif");
    EXPECT_EQ(dir.Read("free.gif"), "planted");
    // A file of the run's own that the user confirmed replacing is replaced.
    usleep(20 * 1000);
    ASSERT_TRUE(SavePart("free.gif", "again", ChosenNow()));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "free.gif");
    EXPECT_EQ(dir.Read("free.gif"), "again");
    // Saved, deleted, accepted again: the same name, whatever the memory says.
    ASSERT_TRUE(SavePart("other.gif", "first", ChosenNow()));
    ASSERT_EQ(unlink((dir.path() + "other.gif").c_str()), 0);
    ASSERT_TRUE(SavePart("other.gif", "second", ChosenNow()));
    EXPECT_EQ(std::string(out.final_path), dir.path() + "other.gif");
    EXPECT_EQ(dir.Listing(), "free-1.gif free.gif other.gif");
}

TEST_F(OutputFileTest, SyncFlushesFileAndFolderBeforeTheCommitReturns) {
    OutputRules rules = NoReplace();
    rules.sync = true;
    ASSERT_TRUE(SavePart("s.gif", "synced", rules));
    EXPECT_EQ(state.counts.fsyncs, 2);
    ASSERT_TRUE(SavePart("t.gif", "not synced", NoReplace()));
    EXPECT_EQ(state.counts.fsyncs, 2);
}

TEST_F(OutputFileTest, LookupErrorsAreReportedAsWhatTheyAre) {
    std::string long_name(300, 'n');
    EXPECT_FALSE(OutputCreate(out, (dir.path() + long_name).c_str(), false, true));
    EXPECT_EQ(out.error.code, ENAMETOOLONG);
    EXPECT_FALSE(OutputCreate(out, (dir.path() + "missing/a.gif").c_str(), false, true));
    EXPECT_EQ(out.error.code, ENOENT);
    dir.Write("file", "");
    EXPECT_FALSE(OutputCreate(out, (dir.path() + "file/a.gif").c_str(), false, true));
    EXPECT_EQ(out.error.code, ENOTDIR);
    EXPECT_FALSE(OutputCreate(out, dir.path().c_str(), false, true));
    EXPECT_EQ(out.error.code, EISDIR);
    EXPECT_EQ(dir.Listing(), "file");
}

TEST_F(OutputFileTest, ALongNameThatIsTakenLosesStemCharactersNotItsExtension) {
    // 250 bytes of two-byte characters and ".jpg": NAME-1 must cut the stem,
    // and never half a character.
    std::string stem;
    while (stem.size() < 250) stem += "\xc3\xa9";
    std::string name = stem + ".jpg";
    ASSERT_LE(name.size(), 255u);
    ASSERT_TRUE(SavePart(name, "a", NoReplace()));
    ASSERT_TRUE(SavePart(name, "b", NoReplace()));
    std::string second = std::string(out.final_path).substr(dir.path().size());
    EXPECT_LE(second.size(), 255u);
    EXPECT_EQ(second.substr(second.size() - 6), "-1.jpg");
    EXPECT_EQ(second.substr(0, second.size() - 6).size() % 2, 0u);
    EXPECT_EQ(dir.Read(second), "b");
}

TEST_F(OutputFileTest, PlannedNamesMatchWhatARunWouldTakeAndCreateNothing) {
    dir.Write("a.gif", "old");
    char planned[kPathCapacity];
    SystemError error = kNoError;
    std::string wanted = dir.path() + "a.gif";
    ASSERT_TRUE(
        OutputPlanName(wanted.c_str(), NoReplace(), *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), dir.path() + "a-1.gif");
    ASSERT_TRUE(
        OutputPlanName(wanted.c_str(), NoReplace(), *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), dir.path() + "a-2.gif");
    // With replacing allowed: what stood there is replaced, the input is not.
    std::string input = dir.Write("in.txt", "the input");
    struct stat st;
    ASSERT_EQ(stat(input.c_str(), &st), 0);
    OutputRules force{};
    force.keep_set = true;
    force.keep_dev = st.st_dev;
    force.keep_ino = st.st_ino;
    ASSERT_TRUE(OutputPlanName(input.c_str(), force, *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), dir.path() + "in-1.txt");
    std::string old_file = dir.Write("old.gif", "old");
    ASSERT_TRUE(OutputPlanName(old_file.c_str(), force, *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), old_file);
    ASSERT_TRUE(OutputPlanName(old_file.c_str(), force, *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), dir.path() + "old-1.gif");
    std::string elsewhere = dir.path() + "not-yet/b.gif";
    ASSERT_TRUE(
        OutputPlanName(elsewhere.c_str(), NoReplace(), *memory, planned, sizeof planned, error));
    EXPECT_EQ(std::string(planned), elsewhere);
    EXPECT_EQ(dir.Listing(), "a.gif in.txt old.gif");
}

}  // namespace
