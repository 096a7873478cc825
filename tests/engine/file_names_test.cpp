/*
 * Checks the name and path helpers against small tables of inputs and expected results: which
 * names stand for folders, which bytes turn into underscores, how far a string is valid UTF-8, and
 * where a path splits. The tests share no state, and the loops print the input at hand, so a
 * failure tells which row broke.
 */
#include "file_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(FileNames, FolderNamesAreNoFileNames) {
    struct Case {
        const char* name;
        bool folder;
        bool usable;
    };
    const Case cases[] = {{".", true, false},   {"..", true, false}, {"", false, false},
                          {"...", false, true}, {".a", false, true}, {"a.", false, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsFolderName(c.name, std::strlen(c.name)), c.folder) << c.name;
        EXPECT_EQ(IsFolderName(c.name), c.folder) << c.name;
        EXPECT_EQ(IsUsableFileName(c.name), c.usable) << c.name;
    }
    // A counted name is all its bytes: ".\0" is not the folder.
    EXPECT_FALSE(IsFolderName(".\0", 2));
}

TEST(FileNames, UnsafeBytesBecomeUnderscores) {
    for (int c = 0; c < 256; ++c) {
        // Bytes from 0x80 up have to come back unchanged, since they may belong to a UTF-8
        // sequence.
        bool unsafe = c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
        EXPECT_EQ(SafeNameByte(static_cast<char>(c)), unsafe ? '_' : static_cast<char>(c)) << c;
    }
    // C2 9F is U+009F, the last C1 control, and C2 A0 is the character right after it. With a
    // length of 1 the second byte must not count.
    const unsigned char c1[] = {0xC2, 0x9F}, nbsp[] = {0xC2, 0xA0};
    EXPECT_TRUE(IsC1Control(c1, 2));
    EXPECT_FALSE(IsC1Control(nbsp, 2));
    EXPECT_FALSE(IsC1Control(c1, 1));
}

TEST(FileNames, ValidUtf8PrefixEndsAtTheFirstBadByte) {
    struct Case {
        const char* bytes;
        std::size_t valid;
    };
    const Case cases[] = {
        {"plain", 5},
        {"caf\xC3\xA9", 5},
        {"ab\xC3", 2},                 // cut sequence
        {"a\xC0\xAF", 1},              // overlong '/'
        {"a\xED\xA0\x80", 1},          // surrogate
        {"a\xF4\x90\x80\x80", 1},      // past U+10FFFF
        {"\xF0\x9F\x98\x80z\xFF", 5},  // U+1F600, then a byte no sequence begins with
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidUtf8Prefix(c.bytes, std::strlen(c.bytes)), c.valid) << c.bytes;
}

TEST(FileNames, PathsSplitAtTheirLastSlashAndDot) {
    struct Case {
        const char* path;
        std::size_t folder;
        const char* extension;  // of the last component
    };
    const Case cases[] = {{"a/b/c.tar.gz", 4, ".gz"},
                          {"name", 0, ""},
                          {"/x", 1, ""},
                          {"dir/", 4, ""},
                          {"d.d/f", 4, ""},
                          {".profile", 0, ".profile"}};
    for (const Case& c : cases) {
        std::size_t length = std::strlen(c.path);
        EXPECT_EQ(FolderLength(c.path, length), c.folder) << c.path;
        const char* leaf = LastComponent(c.path);
        // The folder part includes its slash: a/b/c.tar.gz gives 4, which is also where the last
        // component starts.
        EXPECT_EQ(leaf, c.path + c.folder) << c.path;
        std::size_t leaf_length = std::strlen(leaf);
        // Without a dot the start equals the length, so the pointer stands at the closing NUL and
        // compares equal to an empty string.
        EXPECT_STREQ(leaf + ExtensionStart(leaf, leaf_length), c.extension) << c.path;
    }
}

}  // namespace
