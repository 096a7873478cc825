// The set of a run's saved paths, called directly from cli_core.

#include "path_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PathSet, HoldsEachPathOnceThroughGrowth) {
    PathSet set;
    EXPECT_FALSE(set.Contains("out/a.jpg"));
    std::vector<std::string> paths;
    paths.reserve(5002);
    // Enough to grow the table several times; names that share prefixes
    // and differ in one byte, and one that is a prefix of another.
    for (int i = 0; i < 5000; ++i) paths.push_back("out/image" + std::to_string(i) + ".jpg");
    paths.push_back("out/image1");
    paths.push_back("");
    // Looked up between insertions too: a path appended after a lookup is
    // found by the next one.
    for (const auto& path : paths) {
        set.Insert(path.c_str());
        if (path.size() % 7 == 0) {
            EXPECT_TRUE(set.Contains(path.c_str())) << path;
        }
    }
    for (const auto& path : paths) set.Insert(path.c_str());
    EXPECT_EQ(set.size(), paths.size());
    for (const auto& path : paths) EXPECT_TRUE(set.Contains(path.c_str())) << path;
    for (const char* other : {"out/image5000.jpg", "out/image1.jp", "out/image1.jpgx", "out/image",
                              "out/image0.jpg/", "/out/image1.jpg"})
        EXPECT_FALSE(set.Contains(other)) << other;
}

}  // namespace
