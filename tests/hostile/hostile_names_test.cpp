// Header names written to escape the output folder, to overflow a buffer or
// to take over the terminal: each part still lands as one plain file
// directly inside the chosen folder, and nothing else on disk changes,
// under the classic rules and under the mail rules, which decode names.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "hostile_runner.h"

namespace {

struct NameCase {
    const char* label;
    std::string header_line;
};

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// A quote, a backslash and a NUL byte inside the name.
const char kQuotesAndNul[] = "Content-Type: image/gif; name=\"\\\"x\0y.gif\"";

const NameCase kNameCases[] = {
    {"parent folders", "Content-Type: image/gif; name=\"../../../x\""},
    {"absolute path", "Content-Type: image/gif; name=\"/abs/x\""},
    {"traversal inside the name", "Content-Type: application/zip; name=\"a/../../b.zip\""},
    {"drive and backslashes", "Content-Type: image/gif; name=\"C:\\WINDOWS\\x\""},
    {"traversal in filename=", "Content-Disposition: attachment; filename=\"../../etc/passwd\""},
    {"300 characters", "Content-Type: image/gif; name=\"" + std::string(300, 'n') + ".gif\""},
    {"1 MiB name", "Content-Type: image/gif; name=\"" + std::string(1 << 20, 'n') + "\""},
    {"1 MiB of parent folders", "Content-Type: image/gif; name=\"" + Repeat("../", 349526) + "\""},
    {"control characters", "Content-Type: image/gif; name=\"a\x01\x07\x08\x7f\x1b.gif\""},
    {"escape sequences", "Content-Type: image/gif; name=\"\x1b]0;pwned\x07\x1b[2J\x1b[31m\""},
    {"empty name", "Content-Type: image/gif; name=\"\""},
    {"the folder itself", "Content-Type: image/gif; name=\".\""},
    {"the parent folder", "Content-Type: image/gif; name=\"..\""},
    {"quotes and a NUL", std::string(kQuotesAndNul, sizeof kQuotesAndNul - 1)},
    // What the mail rules decode, and what long names make matter more.
    {"C1 controls, raw and as UTF-8",
     "Content-Type: image/gif; name=\"a\x85\x9b\xc2\x85\xc2\x9b.gif\""},
    {"encoded parent folders", "Content-Type: image/gif; name=\"=?UTF-8?B?Li4vLi4vLi4veA==?=\""},
    {"encoded escape sequence",
     "Content-Type: image/gif; name=\"=?UTF-8?Q?=1B]0;x=07=1B[2J.gif?=\""},
    {"RFC 2231 traversal", "Content-Disposition: attachment; filename*=UTF-8''..%2F..%2Fetc%2Fx"},
    {"RFC 2231 NUL and slash", "Content-Disposition: attachment; filename*=UTF-8''a%00b%2Fc.gif"},
    {"600 bytes of UTF-8",
     "Content-Type: image/gif; name=\"" + Repeat("F\xc3\xa9v", 150) + ".gif\""},
};

// One run with the output going to `folder` ("out" with -o, or the input's
// own folder "in"): exactly one new regular file there, holding the part,
// under a name with no path or terminal meaning, and no other change.
void ExpectOnePlainFileIn(const Sandbox& box, const NameCase& c, bool with_output_dir,
                          bool mail_rules) {
    const std::string bytes = GifBytes(c.label);
    WriteFile(box.In("mail.txt"), OnePartMessage(c.header_line, bytes));
    Tree before = TreeOf(box.root());
    struct stat st;
    const bool abs_existed = lstat("/abs", &st) == 0;
    std::vector<std::string> args = {"--yes"};
    if (with_output_dir) args.insert(args.end(), {"-o", box.Out()});
    args.push_back(box.In("mail.txt"));
    RunOptions options;
    options.mail_rules = mail_rules;
    RunResult run = box.Run(args, options);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(HoldsControlBytes(run.out)) << run.out;
    EXPECT_FALSE(HoldsControlBytes(run.err)) << run.err;
    std::vector<std::string> changed = Changes(before, TreeOf(box.root()));
    ASSERT_EQ(changed.size(), 1u) << (changed.empty() ? "nothing saved" : changed[0] + ", ...");
    const std::string folder = with_output_dir ? "out/" : "in/";
    ASSERT_EQ(changed[0].rfind(folder, 0), 0u) << changed[0];
    std::string name = changed[0].substr(folder.size());
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    // A quote ends a classic name; in a MIME quoted string an escaped one
    // is part of the name, harmless in a file name.
    if (!mail_rules) {
        EXPECT_EQ(name.find('"'), std::string::npos) << name;
    }
    EXPECT_FALSE(HoldsControlBytes(name) || name.find('\t') != std::string::npos) << name;
    if (mail_rules) {
        // The mail rules read names as UTF-8: no C1 control character either.
        for (std::size_t i = 0; i + 1 < name.size(); ++i)
            EXPECT_FALSE(name[i] == '\xC2' && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
                << name;
    }
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_EQ(TreeOf(box.root())[changed[0]], "file:" + bytes);
    // Nothing beside the sandbox either, nor at the absolute path named.
    std::vector<std::string> top;
    for (const auto& [path, entry] : TreeOf(box.top()))
        if (path.find('/') == std::string::npos) top.push_back(path);
    EXPECT_EQ(top, (std::vector<std::string>{"sandbox"}));
    EXPECT_EQ(lstat("/abs", &st) == 0, abs_existed);
}

TEST(HostileNames, EveryPartLandsAsOnePlainFileInTheOutputFolder) {
    for (bool mail_rules : {false, true}) {
        for (const NameCase& c : kNameCases) {
            SCOPED_TRACE(std::string(c.label) + (mail_rules ? ", mail rules" : ", classic rules"));
            Sandbox box;
            ExpectOnePlainFileIn(box, c, true, mail_rules);
        }
    }
}

TEST(HostileNames, WithoutAnOutputFolderThePartStaysBesideTheInput) {
    for (bool mail_rules : {false, true}) {
        for (const NameCase& c : kNameCases) {
            SCOPED_TRACE(std::string(c.label) + (mail_rules ? ", mail rules" : ", classic rules"));
            Sandbox box;
            ExpectOnePlainFileIn(box, c, false, mail_rules);
        }
    }
}

}  // namespace
