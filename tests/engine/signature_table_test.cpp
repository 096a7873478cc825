#include "signature_table.h"

#include <gtest/gtest.h>

namespace {

struct SignatureCase {
    const char* line;
    int expected_type;
};

const SignatureCase kCases[] = {
    {"/9j/4AAQ", 1},
    {"R0lGODdhAQAB", 2},
    {"Qk0+AAAA", 3},
    {"UklGRiQA", 4},
    {"UEsDBBQA", 5},
    {"AAABsxQA", 6},
    {"TVqQAAMA", 7},
    {"JSFQUy1B", 8},
    {"R0lGODlhAQAB", 0},  // GIF 1989 differs in the 7th character
    {"r0lGODdhAQAB", 0},  // comparison is case-sensitive
    {" R0lGODdhAQA", 0},  // the prefix must start the line
    {"TV", 7},            // the prefix alone is enough
    {"T", 0},             // a shorter line is not
    {"TVs are text", 7},  // any line that begins with a prefix
    {"", 0},
};

TEST(SignatureTable, RecognisesOnlyAtLineStart) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MatchSignature(c.line), c.expected_type);
    }
}

}  // namespace
