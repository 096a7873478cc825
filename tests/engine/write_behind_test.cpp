// The output writer thread: buffers handed over are written in order and
// never reused while queued or being written, a failed write is seen at a
// later hand-over or at the finish, and a cancel drops what waits.

#include "write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "engine.h"
#include "io_thread.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

// Fills `buffer` with `length` bytes that tell buffer number `index` apart.
std::string Fill(unsigned char* buffer, std::size_t length, int index) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes += static_cast<char>('a' + (index * 7 + static_cast<int>(i / 4096)) % 26);
    std::memcpy(buffer, bytes.data(), length);
    return bytes;
}

TEST(WriteBehind, WritesEveryBufferInOrder) {
    TempDir dir;
    std::string path = dir.path() + "out";
    // Full buffers, short ones and empty ones, as the decoder's flushes give.
    const std::size_t kLengths[] = {kOutputBlockSize,
                                    1,
                                    kOutputBlockSize,
                                    0,
                                    4097,
                                    65536,
                                    kOutputBlockSize,
                                    3,
                                    kOutputBlockSize,
                                    kOutputBlockSize};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("file " + std::to_string(round + 1));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::string expected;
        std::set<unsigned char*> seen;
        unsigned char* buffer = WriteBehindBegin(fd, write);
        int index = 0;
        for (std::size_t length : kLengths) {
            seen.insert(buffer);
            unsigned char* handed = buffer;
            expected += Fill(buffer, length, index++);
            buffer = WriteBehindHand(buffer, length);
            // A small buffer is written at once and can be filled again.
            if (length >= SmallestOverlappedBlock()) {
                EXPECT_NE(buffer, handed);
            }
        }
        expected += Fill(buffer, 100, index);
        EXPECT_TRUE(WriteBehindFinish(buffer, 100));
        EXPECT_FALSE(WriteBehindFailed());
        close(fd);
        // Three buffers at most, and more than one.
        EXPECT_GE(seen.size(), 2u);
        EXPECT_LE(seen.size(), 3u);
        // A buffer refilled while it was still to be written would show here.
        EXPECT_TRUE(dir.Read("out") == expected);
    }
}

TEST(WriteBehind, AFailedWriteIsSeenWithinTwoFurtherBuffers) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    unsigned char* buffer = WriteBehindBegin(full, write);
    buffer = WriteBehindHand(buffer, 10000);
    buffer = WriteBehindHand(buffer, 10000);
    // All three buffers were in use, so the first write has ended.
    buffer = WriteBehindHand(buffer, 10000);
    EXPECT_TRUE(WriteBehindFailed());
    EXPECT_EQ(WriteBehindError().code, ENOSPC);
    EXPECT_FALSE(WriteBehindFinish(buffer, 10));
    close(full);

    // The next file starts clean.
    TempDir dir;
    int fd = open((dir.path() + "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    buffer = WriteBehindBegin(fd, write);
    std::string expected = Fill(buffer, 5000, 1);
    buffer = WriteBehindHand(buffer, 5000);
    expected += Fill(buffer, 50, 3);
    buffer = WriteBehindHand(buffer, 50);
    expected += Fill(buffer, 5, 2);
    EXPECT_TRUE(WriteBehindFinish(buffer, 5));
    EXPECT_EQ(WriteBehindError().code, 0);
    close(fd);
    EXPECT_EQ(dir.Read("out"), expected);
}

TEST(WriteBehind, AFailureAtTheFinishIsReported) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    unsigned char* buffer = WriteBehindBegin(full, write);
    EXPECT_FALSE(WriteBehindFinish(buffer, 10));
    EXPECT_TRUE(WriteBehindFailed());
    close(full);
}

TEST(WriteBehind, CancelDropsWhatWaitsAndFinishesTheWriteUnderWay) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    unsigned char* buffer = WriteBehindBegin(ends[1], write);
    std::string first = Fill(buffer, kOutputBlockSize, 1);
    buffer = WriteBehindHand(buffer, kOutputBlockSize);
    Fill(buffer, kOutputBlockSize, 2);
    buffer = WriteBehindHand(buffer, kOutputBlockSize);

    // The pipe holds far less than a buffer, so the writer stays inside the
    // first write until the reader drains it; the reader drains only once
    // the cancel has dropped the second buffer.
    std::promise<void> reading;
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
        reading.set_value();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (WriteBehindQueued() != 0 && std::chrono::steady_clock::now() < deadline)
            sched_yield();
        while ((got = read(ends[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, static_cast<std::size_t>(got));
    });
    reading.get_future().wait();
    WriteBehindCancel();
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(received.size(), first.size());
    EXPECT_TRUE(received == first);
}

// A whole run with a part of many buffers: a write failure and an abort
// during the part end it with what the single-threaded path gives (the
// message, nothing of the part left, a replaced file as it was), the
// failure within the two buffers after the one that failed.
enum class Event { kWriteFails, kAbort };
struct RunCase {
    const char* label;
    Event event;
};
const RunCase kRunCases[] = {{"write failure", Event::kWriteFails}, {"abort", Event::kAbort}};

TEST(WriteBehindRun, AFailureOrAnAbortDuringAPartOfManyBuffers) {
    constexpr std::size_t kBuffers = 8;
    constexpr int kEventPump = 30;  // well inside the first buffer
    std::string message = "name=\"pic.gif\"\r\nR0lGODdh";
    std::string line(76, 'A');
    while (message.size() < kBuffers * kOutputBlockSize * 4 / 3) message += line + "\r\n";
    message += "--boundary\r\n";
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.label);
        recording_host::Reset();
        TempDir dir;
        dir.Write("pic.gif", "precious");
        std::string input = dir.Write("LETTER.TXT", message);
        int pumps = 0;
        recording_host::OnPump([&] {
            if (++pumps != kEventPump) return;
            if (c.event == Event::kAbort) {
                app.abort_run = 1;
                return;
            }
            int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            dup2(full, app.output.fd);
            close(full);
        });
        RunFile(input.c_str());

        auto messages = recording_host::CallsOf("message");
        if (c.event == Event::kWriteFails) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].number, IDS_OUTPUT_WRITE_FAILED);
            EXPECT_EQ(messages[0].text, dir.path() + "pic.gif");
            // Seen at the third flush at the latest: the first buffer's write
            // failed, and one more buffer may be decoded meanwhile.
            EXPECT_LT(pumps, static_cast<int>(3 * kOutputBlockSize * 4 / 3 / 100 + 2));
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(pumps, kEventPump);
        }
        EXPECT_EQ(dir.Read("pic.gif"), "precious");
        EXPECT_EQ(dir.Listing(), "LETTER.TXT pic.gif");
        EXPECT_EQ(app.stop, 1);
        EXPECT_EQ(app.busy, 0);
        EXPECT_FALSE(app.input.is_open);
    }
}

}  // namespace
