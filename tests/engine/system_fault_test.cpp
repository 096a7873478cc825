// Faults of the system calls played through the engine's table of calls
// (system_calls.h): a call interrupted by a signal, a short write or read,
// a write that writes nothing, a full disk, an I/O error and a failing
// close, in reading the input, writing a part and committing it. Each part
// is either whole under its name or not there at all, and each failure
// carries the errno of the call that failed, up to the message of a run.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "engine.h"
#include "fault_calls.h"
#include "input_stream.h"
#include "output_file.h"
#include "recording_host.h"
#include "system_calls.h"
#include "temp_dir.h"

namespace {

using fault_calls::Injection;
using fault_calls::Play;
using fault_calls::Script;

class SystemFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fault_calls::Install();
        memory = std::make_unique<OutputMemory>();
    }
    void TearDown() override { fault_calls::Uninstall(); }

    TempDir dir;
    std::unique_ptr<OutputMemory> memory;
};

// Bytes no run of a fault would produce by chance.
std::string Payload(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

struct OutputCase {
    const char* label;
    Script script;
    bool sync;
    int error;         // 0: the part is saved whole
    const char* call;  // the call the failure is of
};

TEST_F(SystemFaultTest, WritingAndCommittingAPartEndWholeOrWithTheFailingCallsErrno) {
    const OutputCase cases[] = {
        {"write interrupted", {.write = {Play::kInterruptedOnce}}, false, 0, nullptr},
        {"short writes", {.write = {Play::kShort}}, false, 0, nullptr},
        {"a write of nothing", {.write = {Play::kNothing}}, false, EIO, "write"},
        {"disk full", {.write = {Play::kFails, ENOSPC}}, false, ENOSPC, "write"},
        {"I/O error in a write", {.write = {Play::kFails, EIO}}, false, EIO, "write"},
        {"naming fails", {.linkat = {Play::kFails, EIO}}, false, EIO, "linkat"},
        {"closing fails", {.close = {Play::kFailsOnce, EIO}}, false, EIO, "close"},
        {"flushing fails", {.fsync = {Play::kFails, EIO}}, true, EIO, "fsync"},
        {"flush interrupted", {.fsync = {Play::kInterruptedOnce}}, true, 0, nullptr},
        // The file's flush goes through, the folder's fails: a second flush
        // through a new descriptor must not hide that.
        {"flushing the folder fails", {.fsync = {Play::kFailsOnce, EIO, 1}}, true, EIO, "fsync"},
    };

    // Small enough to be written by the caller, large enough for the writer
    // thread: both ways.
    for (std::size_t length : {std::size_t{1000}, std::size_t{3} << 20}) {
        const std::string bytes = Payload(length);
        for (const OutputCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(length) + " bytes");
            *memory = OutputMemory{};
            OutputFile out{};
            ASSERT_TRUE(OutputCreate(out, (dir.path() + "part.bin").c_str(), false, true));
            fault_calls::Current() = c.script;  // from here: the part's own calls
            for (char byte : bytes) OutputPutByte(out, static_cast<unsigned char>(byte));
            OutputRules rules{};
            rules.no_replace = true;
            rules.sync = c.sync;
            bool saved = OutputCommit(out, rules, *memory);
            fault_calls::Current() = Script{};
            if (c.error == 0) {
                ASSERT_TRUE(saved) << std::strerror(out.error.code);
                EXPECT_TRUE(dir.Read("part.bin") == bytes);
                unlink((dir.path() + "part.bin").c_str());
            } else {
                EXPECT_FALSE(saved);
                EXPECT_EQ(out.error.code, c.error) << std::strerror(out.error.code);
                EXPECT_STREQ(out.error.call, c.call);
            }
            EXPECT_EQ(dir.Listing(), "");
        }
    }
}

// The looks at the output folder's path that a part held in the run's
// folder makes (before it starts, when the last look is old, and at its
// end) failing: the part is saved all the same, in the folder it was
// started in, and said where that folder is.
TEST_F(SystemFaultTest, AFailingLookAtTheHeldFolderStillSavesThePartAndSaysWhere) {
    for (bool at_start : {true, false}) {
        SCOPED_TRACE(at_start ? "the look before the part" : "the look at its end");
        *memory = OutputMemory{};
        auto save = [this](const char* name, const Script& during_create,
                           const Script& during_commit) {
            OutputFile out{};
            fault_calls::Current() = during_create;
            bool ok = OutputCreate(out, (dir.path() + name).c_str(), false, true, memory.get());
            fault_calls::Current() = during_commit;
            OutputPutByte(out, 'x');
            OutputRules rules{};
            rules.no_replace = true;
            ok = ok && OutputCommit(out, rules, *memory);
            fault_calls::Current() = Script{};
            return ok ? std::string(out.final_path) : std::string();
        };
        ASSERT_EQ(save("first.bin", {}, {}), dir.path() + "first.bin");
        const Script fails{.fstatat = {Play::kFails, EIO}};
        OutputSetFolderSeenValid(0);  // the next part looks again before it starts
        std::string landed =
            at_start ? save("second.bin", fails, {}) : save("second.bin", {}, fails);
        OutputSetFolderSeenValid(-1);
        EXPECT_TRUE(dir.Exists("second.bin"));
        // Said by its own path, or read back from the folder's descriptor.
        char real[PATH_MAX];
        ASSERT_NE(realpath((dir.path() + "second.bin").c_str(), real), nullptr);
        EXPECT_TRUE(landed == dir.path() + "second.bin" || landed == real) << landed;
        OutputReleaseFolder(*memory);
        unlink((dir.path() + "first.bin").c_str());
        unlink((dir.path() + "second.bin").c_str());
    }
}

TEST_F(SystemFaultTest, ReadingGoesOnThroughInterruptsAndShortReadsAndKeepsTheErrorsErrno) {
    struct ReadCase {
        const char* label;
        Injection pread;
        int error;  // 0: everything read
    };
    const ReadCase cases[] = {
        {"read interrupted", {Play::kInterruptedOnce}, 0},
        {"short reads", {Play::kShort}, 0},
        {"I/O error", {Play::kFails, EIO}, EIO},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Several blocks, read ahead by the reader thread; with three bytes a
        // read, a few hundred of them.
        bool short_reads = c.pread.play == Play::kShort;
        const std::string bytes = Payload(short_reads ? 1000 : (std::size_t{5} << 20) + 17);
        const std::string path = dir.Write("in.txt", bytes);
        InputSetBlockSize(short_reads ? 64 : 0);
        InputStream in{};
        ASSERT_TRUE(InputOpen(in, path.c_str()));
        fault_calls::Current().pread = c.pread;
        std::string got;
        for (int byte = InputGetByte(in); byte >= 0; byte = InputGetByte(in))
            got.push_back(static_cast<char>(byte));
        fault_calls::Current() = Script{};
        if (c.error == 0) {
            EXPECT_FALSE(in.read_failed);
            EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size() << " bytes";
        } else {
            EXPECT_TRUE(in.read_failed);
            EXPECT_EQ(in.error.code, c.error);
        }
        InputClose(in);
    }
    InputSetBlockSize(0);
}

// A whole run with one call failing: the message names the failure, and
// the reason it carries is the failing call's errno, whatever the engine
// did after it (closing, looking at the input again, cleaning up).
struct RunCase {
    const char* label;
    Script from_start;  // played from the run's start
    Script from_body;   // played from the part's first pump on
    bool remove_input;  // the input's name goes at the first pump
    bool sync;
    int message;  // the one message of the run
    int reason;
};

TEST_F(SystemFaultTest, EveryFailureOfARunReachesItsMessageWithTheFailingCallsErrno) {
    const RunCase cases[] = {
        {"read fails",
         {},
         {.pread = {Play::kFails, EIO}},
         false,
         false,
         IDS_INPUT_READ_FAILED,
         EIO},
        {"input cannot be looked at between blocks",
         {},
         {.fstat = {Play::kFails, EIO}},
         false,
         false,
         IDS_INPUT_READ_FAILED,
         EIO},
        {"input's name gone", {}, {}, true, false, IDS_INPUT_READ_FAILED, ENOENT},
        // The input's own open goes through, the output folder's does not.
        {"output folder refused",
         {.openat = {Play::kFails, EACCES, 1}},
         {},
         false,
         false,
         IDS_OUTPUT_OPEN_FAILED,
         EACCES},
        {"disk full",
         {},
         {.write = {Play::kFails, ENOSPC}},
         false,
         false,
         IDS_OUTPUT_WRITE_FAILED,
         ENOSPC},
        {"a write of nothing",
         {},
         {.write = {Play::kNothing}},
         false,
         false,
         IDS_OUTPUT_WRITE_FAILED,
         EIO},
        {"closing the part fails",
         {},
         {.close = {Play::kFailsOnce, EIO}},
         false,
         false,
         IDS_OUTPUT_WRITE_FAILED,
         EIO},
        {"flushing the folder fails",
         {},
         {.fsync = {Play::kFailsOnce, EIO, 1}},
         false,
         true,
         IDS_OUTPUT_WRITE_FAILED,
         EIO},
    };

    // Several input blocks, so that the input is read and looked at again
    // while the part is written.
    InputSetBlockSize(4096);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.label);
        recording_host::Reset();
        TempDir local;
        const std::string input = local.Write("LETTER.TXT", "/9j/" + std::string(50000, 'A') + "-");
        app.sync_output = c.sync ? 1 : 0;
        recording_host::OnPump([&c, &input, started = false]() mutable {
            if (started) return;
            started = true;
            fault_calls::Current() = c.from_body;
            if (c.remove_input) unlink(input.c_str());
        });
        fault_calls::Current() = c.from_start;
        RunFile(input.c_str());
        fault_calls::Current() = Script{};
        auto messages = recording_host::CallsOf("message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].number, c.message);
        EXPECT_EQ(messages[0].reason, c.reason) << std::strerror(messages[0].reason);
        EXPECT_FALSE(Failed(app.os_error));  // only for the length of the report
        EXPECT_EQ(local.Listing(), c.remove_input ? "" : "LETTER.TXT");
    }
    InputSetBlockSize(0);
}

}  // namespace
