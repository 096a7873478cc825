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
            if (length >= kSmallestOverlappedBlock) {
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
    EXPECT_EQ(WriteBehindError(), ENOSPC);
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
    EXPECT_EQ(WriteBehindError(), 0);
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

}  // namespace
