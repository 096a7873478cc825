// An input of more than 5 GiB: positions past 2 GiB and 4 GiB must not wrap,
// and memory must not grow with the input. The file is sparse: its body is
// interrupted by gigabytes of NUL bytes, which the decoder skips like line
// breaks, so it costs no disk space and takes seconds to read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "hostile_runner.h"

namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Base64 without line breaks; `bytes` is a multiple of 3 long, so pieces
// written one after the other decode to the bytes one after the other.
std::string Base64Run(const std::string& bytes) {
    std::string text;
    for (char c : Base64Lines(bytes))
        if (c != '\r' && c != '\n') text += c;
    return text;
}

std::string Pattern(const std::string& start, std::size_t length, unsigned seed) {
    std::string bytes = start;
    while (bytes.size() < length) bytes += static_cast<char>((bytes.size() * seed + 11) & 0xFF);
    return bytes;
}

bool WriteAt(int fd, std::uint64_t offset, const std::string& text) {
    return pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(text.size());
}

TEST(LargeInput, AFiveGibibyteInputDecodesRightWithFlatMemory) {
    Sandbox box;
    // Peak memory of a run on a small message, for comparison.
    WriteFile(box.In("small.txt"),
              OnePartMessage("Content-Type: image/gif; name=\"small.gif\"", GifBytes("small")));
    RunResult small = box.Run({"--yes", "-o", box.Out(), box.In("small.txt")});
    ASSERT_EQ(small.status, 0) << small.err;

    // The first part's body starts near the beginning, goes on across the
    // 4 GiB mark and ends after 5 GiB; a second part follows it.
    const std::string first = Pattern("MZ", 3 * 4000, 7);
    const std::string second = Pattern("", 3 * 4000, 13);
    const std::string third = Pattern("", 3 * 4000, 29);
    const std::string gif = GifBytes("after the hole");
    const std::string head = "Content-Type: application/octet-stream; name=\"big.exe\"\r\n\r\n";
    const std::uint64_t across_4gib = 4 * kGiB - 5000;
    const std::uint64_t after_5gib = 5 * kGiB + 12345;
    const std::string tail = Base64Run(third) + "\r\n--b\r\n" +
                             "Content-Type: image/gif; name=\"after.gif\"\r\n\r\n" +
                             Base64Lines(gif) + "\r\n--b--\r\n";

    std::string input = box.In("big.txt");
    int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool written = WriteAt(fd, 0, head + Base64Run(first)) &&
                   WriteAt(fd, across_4gib, Base64Run(second)) && WriteAt(fd, after_5gib, tail);
    close(fd);
    if (!written) GTEST_SKIP() << "this file system cannot hold a sparse 5 GiB file";

    RunResult run = box.Run({"--yes", "-o", box.Out(), input});
    unlink(input.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(box.Out("big.exe")) == first + second + third) << "big.exe differs";
    EXPECT_TRUE(ReadFile(box.Out("after.gif")) == gif) << "after.gif differs";
    // Fixed buffers only: reading 5 GiB costs no more memory than a small
    // message, give or take the input buffer being filled.
    EXPECT_LE(run.max_rss_kb, small.max_rss_kb + 16 * 1024)
        << "peak " << run.max_rss_kb << " KiB against " << small.max_rss_kb << " KiB";
}

}  // namespace
