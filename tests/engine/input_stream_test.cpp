// The input stream against a plain copy of the file: byte reads, line reads
// and rewinds (within the block, and back into blocks read before, while the
// next block is being read ahead) all see the file's bytes at the right
// positions, whatever the block size.

#include "input_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine_limits.h"
#include "recording_host.h"
#include "temp_dir.h"

namespace {

TEST(InputStream, ReadsAndRewindsLikeTheFile) {
    recording_host::Reset();  // no abort left over: it would end the reads
    TempDir dir;
    std::mt19937_64 rng(3);
    for (std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{0}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        // Some hundred blocks, or a few full-size ones; lines of all
        // lengths, some longer than a line read takes at once.
        std::size_t size = block == 0 ? 2 * kInputBlockSize + 12345 : 300 * block + 5000;
        std::string content;
        while (content.size() < size) {
            std::size_t length = rng() % 150;
            for (std::size_t i = 0; i < length; ++i) content += static_cast<char>('!' + rng() % 90);
            content += rng() % 3 ? "\r\n" : "\n";
        }
        std::string path = dir.Write("input", content);
        InputSetBlockSize(block);
        InputStream in;
        ASSERT_TRUE(InputOpen(in, path.c_str()));
        EXPECT_EQ(in.size, content.size());
        std::uint64_t at = 0;  // where the stream should stand
        std::vector<std::uint64_t> line_starts;
        int steps = 30000;
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            ASSERT_EQ(InputTell(in), at);
            unsigned kind = rng() % 16;
            if (kind < 8) {
                int expected = at < content.size() ? static_cast<unsigned char>(content[at]) : -1;
                ASSERT_EQ(InputGetByte(in), expected);
                if (expected >= 0) ++at;
            } else if (kind < 15) {
                line_starts.push_back(at);
                char line[80];
                std::size_t capacity = 2 + rng() % (sizeof line - 2);
                std::size_t got = InputReadLine(in, line, capacity);
                std::size_t end = content.find('\n', at);
                std::size_t expected =
                    end == std::string::npos ? content.size() - at : end + 1 - at;
                if (expected > capacity - 1) expected = capacity - 1;
                ASSERT_EQ(got, expected);
                ASSERT_EQ(std::string(line, got), content.substr(at, got));
                at += got;
            } else if (!line_starts.empty()) {
                // Back to a recent line start, as the scanner does at a
                // signature line, or to one long ago.
                std::size_t back = rng() % 4 ? 1 : 1 + rng() % line_starts.size();
                at = line_starts[line_starts.size() - back];
                InputSeek(in, at);
            }
            // Now and then run to the end and come back.
            if (step % 5000 == 4999) {
                line_starts.push_back(at);
                while (InputGetByte(in) >= 0) {
                }
                EXPECT_EQ(InputTell(in), content.size());
                EXPECT_FALSE(in.read_failed);
                InputSeek(in, at);
            }
        }
        InputClose(in);
    }
    InputSetBlockSize(0);
}

}  // namespace
