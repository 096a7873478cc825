#include "display_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct JoinCase {
    const char* prefix;
    std::string text;
    std::size_t capacity;
    std::string expected;
};

TEST(DisplayText, JoinsAndCutsVisiblyWithinCapacity) {
    const std::string long_name(300, 'n');
    // "é" is two bytes in UTF-8 (C3 A9): a cut never separates them.
    const std::string accented = "abcd\xC3\xA9\xC3\xA9zzzz";
    const JoinCase cases[] = {
        {"decoding ", "MAIL.TXT", 128, "decoding MAIL.TXT"},
        {"", "", 128, ""},
        {"decoding ", std::string(118, 'x'), 128, "decoding " + std::string(118, 'x')},
        {"decoding ", std::string(119, 'x'), 128, "decoding " + std::string(115, 'x') + "..."},
        {"decoding ", long_name, 128, "decoding " + std::string(115, 'n') + "..."},
        {"", accented, 9, "abcd..."},           // keeps 5 bytes: the cut is inside the first é
        {"", accented, 10, "abcd\xC3\xA9..."},  // keeps 6: the first é whole
        {"", accented, 11, "abcd\xC3\xA9..."},  // keeps 7: inside the second é
        {"decoding ", "x", 4, "..."},
        {"decoding ", "x", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.capacity));
        char dest[400];
        std::memset(dest, '#', sizeof dest);
        JoinForDisplay(dest, c.capacity, c.prefix, c.text.c_str());
        EXPECT_EQ(std::string(dest), c.expected);
        EXPECT_LT(std::strlen(dest), c.capacity);
        EXPECT_EQ(dest[c.capacity], '#');  // nothing written past the capacity
    }
}

TEST(DisplayText, FilterSeparatorsBecomeTerminators) {
    char filter[] = "Text Files(*.TXT)|*.txt|All Files(*.*)|*.*|";
    const std::size_t length = std::strlen(filter);
    SplitFilterText(filter);
    const char expected[] = "Text Files(*.TXT)\0*.txt\0All Files(*.*)\0*.*\0";
    EXPECT_EQ(std::memcmp(filter, expected, length + 1), 0);

    // The separator is whatever the text ends with.
    char other[] = "A#*.a#";
    SplitFilterText(other);
    EXPECT_EQ(std::memcmp(other, "A\0*.a\0", 7), 0);
}

}  // namespace
