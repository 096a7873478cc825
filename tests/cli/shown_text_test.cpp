// How names are shown on a terminal, called directly from cli_core.

#include "shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Escapes are octal and made byte by byte, so the two-byte form \xc2\x9b turns into two of them,
// \302\233, while \xc2\xa0 passes unchanged.
TEST(ShownText, EscapesWhatATerminalWouldActOn) {
    struct EscapeCase {
        const char* label;
        std::string raw;
        std::string shown;
    };
    const EscapeCase cases[] = {
        {"plain", "a.gif", "a.gif"},
        {"C escapes", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"other C0 and DEL", std::string("\x01\x1b\x7f", 3), "\\001\\033\\177"},
        {"a backslash", "a\\b", "a\\\\b"},
        {"C1, raw and as UTF-8", "\x9b|\xc2\x9b|\xc2\x80", "\\233|\\302\\233|\\302\\200"},
        {"first character past C1 kept", "\xc2\xa0", "\xc2\xa0"},
        {"not UTF-8: lone, cut, overlong, surrogate", "\xff|\xc3|\xc0\xaf|\xed\xa0\x80",
         "\\377|\\303|\\300\\257|\\355\\240\\200"},
        {"valid UTF-8 kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.label);
        char out[256];
        std::size_t length = EscapeForTerminal(c.raw.c_str(), out, sizeof out);
        // Built from the returned length, so a wrong count fails even where the text is right. The
        // check after it holds the terminator to the place just past that count.
        EXPECT_EQ(std::string(out, length), c.shown);
        EXPECT_EQ(out[length], '\0');
    }
}

TEST(ShownText, AnEscapeThatDoesNotFitIsLeftOutWhole) {
    char out[7];
    // "ab" and "\033" need 6 bytes and the terminator: the next escape no longer fits.
    EXPECT_EQ(EscapeForTerminal("ab\x1b\x1b", out, sizeof out), 6u);
    EXPECT_STREQ(out, "ab\\033");
    // Four characters leave three of the seven bytes, but an escape with its terminator needs
    // five, so the text ends at "abcd" with no piece of the escape.
    EXPECT_EQ(EscapeForTerminal("abcd\x1b", out, sizeof out), 4u);
    EXPECT_STREQ(out, "abcd");
}

}  // namespace
