// korvex-cli on a terminal: the save prompt (accept, typed path, Ctrl-D),
// the progress bar, and an interrupt. The program runs on a pseudo-terminal
// and the test answers each prompt as a user would.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "program_run.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char kPrompt[] = "Save as: ";
constexpr char kClearLine[] = "\x15";       // Ctrl-U: the offered path goes
constexpr char kEndOfInput[] = "\x15\x04";  // Ctrl-D on an empty line
constexpr char kUp[] = "\x1b[A";            // the previous answer
constexpr char kEraseLine[] = "\r\x1b[K";

struct PtyResult {
    int status = -1;     // exit status, or 128 + signal
    std::string screen;  // everything the program wrote, and the echo
    int prompts = 0;
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What the test does at a prompt: type an answer, send a signal, ...
using PromptAction = std::function<void(int terminal, pid_t program)>;

PromptAction Type(const std::string& text) {
    return [text](int terminal, pid_t) {
        if (write(terminal, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "could not type at the prompt";
    };
}

PromptAction Send(int signal_number) {
    return [signal_number](int, pid_t program) { kill(program, signal_number); };
}

// How the program is started on the terminal.
struct TerminalRun {
    std::vector<std::string> env;  // "NAME=value" set in the program
    std::string err_path;          // standard error goes here instead, when given
    // The terminal's output is stopped (as by Ctrl-S) before the program
    // starts, so that its first write to the terminal blocks, and this runs
    // once it is started.
    PromptAction while_stopped;
    std::string program = CliPath();  // the binary to run
};

// Runs korvex-cli with all three standard streams on one terminal, doing
// actions[n] at the n-th prompt once it is ready: once the line editor has
// shown the first character of the offered path after the prompt, which it
// does only when it reads keys one by one (before that, the terminal's own
// line editing would take Ctrl-U and the like).
PtyResult RunOnTerminal(const Strings& args, const std::vector<PromptAction>& actions,
                        const TerminalRun& how = {}) {
    Strings all{"--classic"};
    all.insert(all.end(), args.begin(), args.end());
    ProgramOptions options;
    options.on_terminal = true;
    // A terminal that can redraw a line, whatever the tests run under.
    options.env = {"TERM=xterm"};
    options.env.insert(options.env.end(), how.env.begin(), how.env.end());
    options.stderr_path = how.err_path;
    if (how.while_stopped) options.before_start = [] { tcflow(STDOUT_FILENO, TCOOFF); };
    StartedProgram started = StartProgram(how.program, all, options);
    const int terminal = started.terminal;
    const pid_t pid = started.pid;
    PtyResult result;
    if (how.while_stopped) how.while_stopped(terminal, pid);
    std::size_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "no end in time; screen so far:\n" << result.screen;
            break;
        }
        pollfd fd{terminal, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // the program closed the terminal (EIO)
        result.screen.append(buffer, static_cast<std::size_t>(got));
        result.prompts = static_cast<int>(Count(result.screen, kPrompt));
        std::size_t ready = 0;
        for (std::size_t at = result.screen.find(kPrompt); at != std::string::npos;
             at = result.screen.find(kPrompt, at + 1))
            if (result.screen.size() > at + sizeof kPrompt - 1) ++ready;
        for (; done < ready && done < actions.size(); ++done) actions[done](terminal, pid);
    }
    result.status = WaitProgram(started).status;
    return result;
}

std::string GifPart(const std::string& name) {
    return "Content-Type: image/gif; name=\"" + name + "\"";
}

struct AnswerCase {
    const char* label;
    Strings answers;  // one per prompt; "@" stands for the scratch folder + "/"
    int status;
    Strings saved;  // the scratch folder's files afterwards, the input, other/ and home/ aside
    int prompts;
};

// A message of three parts, a.gif, b.gif and c.gif, answered at the prompt.
TEST(CliPrompt, AnswersAtThePrompt) {
    const std::string kClear = kClearLine;
    const AnswerCase cases[] = {
        {"Enter saves at the offered path",
         {"\n", "\n", "\n"},
         0,
         {"out/", "out/a.gif", "out/b.gif", "out/c.gif"},
         3},
        {"the offered path edited",
         {"\b\b\bjpg\n", "\n", "\n"},
         0,
         {"out/", "out/a.jpg", "out/b.gif", "out/c.gif"},
         3},
        {"a typed path replaces it",
         {kClear + "@typed.gif\n", "\n", "\n"},
         0,
         {"out/", "out/b.gif", "out/c.gif", "typed.gif"},
         3},
        {"a typed folder keeps the name",
         {kClear + "@other\n", kClear + "@other/\n", "\n"},
         0,
         {"other/a.gif", "other/b.gif", "out/", "out/c.gif"},
         3},
        {"Tab completes a folder",
         {kClear + "@oth\t\n", "\n", "\n"},
         0,
         {"other/a.gif", "out/", "out/b.gif", "out/c.gif"},
         3},
        {"Tab gives a folder its slash",
         {kClear + "@oth\tnew.gif\n", "\n", "\n"},
         0,
         {"other/new.gif", "out/", "out/b.gif", "out/c.gif"},
         3},
        {"Tab after ~/ completes in $HOME",
         {kClear + "~/do\tx.gif\n", "\n", "\n"},
         0,
         {"home/docs/x.gif", "out/", "out/b.gif", "out/c.gif"},
         3},
        {"~ is the home folder",
         {kClear + "~/mine.gif\n", "\n", "\n"},
         0,
         {"home/mine.gif", "out/", "out/b.gif", "out/c.gif"},
         3},
        {"the previous answer is in the history",
         {kClear + "@other/\n", kClear + kUp + "\n", "\n"},
         0,
         {"other/a.gif", "other/b.gif", "out/", "out/c.gif"},
         3},
        {"a typed path that exists gets a free name",
         {kClear + "@taken.gif\n", "\n", "\n"},
         0,
         {"out/", "out/b.gif", "out/c.gif", "taken-1.gif", "taken.gif"},
         3},
        {"an empty line skips one part",
         {kClear + "\n", kClear + "\n", "\n"},
         0,
         {"out/", "out/c.gif"},
         3},
        {"skipping every part saves nothing",
         {kClear + "\n", kClear + "\n", kClear + "\n"},
         1,
         {},
         3},
        {"! saves this part and the rest unasked",
         {"\n", kClear + "!\n"},
         0,
         {"out/", "out/a.gif", "out/b.gif", "out/c.gif"},
         2},
        {"Ctrl-D on an empty line cancels the rest",
         {"\n", kEndOfInput},
         0,
         {"out/", "out/a.gif"},
         2},
        {"Ctrl-D at once saves nothing", {kEndOfInput}, 1, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ::mkdir((dir / "other").c_str(), 0755);
        ::mkdir((dir / "home").c_str(), 0755);
        ::mkdir((dir / "home/docs").c_str(), 0755);
        WriteFile(dir / "taken.gif", "taken");
        const Strings names = {"a.gif", "b.gif", "c.gif"};
        std::vector<Attachment> parts;
        for (const auto& name : names) parts.push_back({GifPart(name), GifBytes(name)});
        WriteFile(dir / "m.eml", Message(parts));
        std::vector<PromptAction> actions;
        for (const auto& answer : c.answers) {
            std::string typed;
            for (char ch : answer) typed += ch == '@' ? dir.path() + "/" : std::string(1, ch);
            actions.push_back(Type(typed));
        }
        TerminalRun how;
        how.env = {"HOME=" + dir / "home"};

        PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, actions, how);

        EXPECT_EQ(r.status, c.status) << r.screen;
        EXPECT_EQ(r.prompts, c.prompts) << r.screen;
        // The prompt shows the type, the engine's proposal and the offered path.
        EXPECT_NE(r.screen.find("part 1 of " + dir / "m.eml" + ": GIF, proposed " + dir / "a.gif"),
                  std::string::npos)
            << r.screen;
        EXPECT_NE(r.screen.find(kPrompt + dir / "out/a.gif"), std::string::npos) << r.screen;
        Strings saved;
        for (const auto& entry : Tree(dir.path()))
            if (entry != "m.eml" && entry != "other/" && entry != "home/" &&
                entry != "home/docs/" && (entry != "taken.gif" || c.saved.size() == 5))
                saved.push_back(entry);
        EXPECT_EQ(saved, c.saved) << r.screen;
        EXPECT_EQ(ReadFile(dir / "taken.gif"), "taken");
        for (const auto& entry : c.saved) {
            std::string name = entry.substr(entry.rfind('/') + 1);
            if (name == "a.gif" || name == "b.gif" || name == "c.gif") {
                EXPECT_EQ(ReadFile(dir / entry), GifBytes(name)) << entry;
            }
        }
    }
}

// The prompt and what follows its answer (checking a typed path, making
// -o's folder, opening and writing the part) on a disk whose calls fail:
// what the system only delays (an interrupt, short writes) changes
// nothing; anything else is said with its reason, and either asked again
// (a typed path that cannot be checked) or ends the input, with nothing of
// the part left behind.
TEST(CliPrompt, FailingCallsAreSaidWithTheirReasonAndLeaveNothingBehind) {
    // Where the part is to go: the offered path, in -o's folder (made for
    // the part), or a path in sub/ typed at the prompt (typed again when it
    // is asked for again).
    enum Where { kOffered, kOutputFolder, kTyped };
    struct FaultCase {
        const char* label;
        const char* faults;  // KORVEX_FAULTS
        Where where;
        const char* said;  // "" when the part is saved at once
    };
    const FaultCase cases[] = {
        {"a key read interrupted", "read=EINTR", kOffered, ""},
        {"a write interrupted", "write=EINTR", kOffered, ""},
        {"short writes", "write=short", kOffered, ""},
        {"a write of nothing", "write=nothing", kOffered,
         "Unable to Write Output File (Input/output error)"},
        {"a full disk", "write=ENOSPC", kOffered,
         "Unable to Write Output File (No space left on device)"},
        {"an I/O error", "write=EIO", kOffered, "Unable to Write Output File (Input/output error)"},
        {"a failing close", "close=EIO-once", kOffered,
         "Unable to Write Output File (Input/output error)"},
        {"the output folder refused", "openat=EACCES:1", kOffered,
         "Unable to Open Output File (Permission denied)"},
        {"-o's folder cannot be made", "mkdirat=EIO", kOutputFolder,
         "cannot create the output folder (Input/output error)"},
        {"-o's folder on a full disk", "mkdirat=ENOSPC", kOutputFolder,
         "cannot create the output folder (No space left on device)"},
        {"a typed path's folder cannot be looked at", "fstatat=EIO-once:1", kTyped,
         "cannot save in its folder (Input/output error)"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ::mkdir((dir / "sub").c_str(), 0755);
        const std::string gif = GifBytes("fault");
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
        const std::string where = c.where == kTyped          ? dir / "sub/a.gif"
                                  : c.where == kOutputFolder ? dir / "out/new/a.gif"
                                                             : dir / "a.gif";
        std::vector<PromptAction> answers{Type("\n")};
        if (c.where == kTyped)
            answers = {Type(kClearLine + where + "\n"), Type(kClearLine + where + "\n")};
        // Saved at once, or after it was asked again; else nothing saved.
        const bool saved = c.said[0] == '\0' || c.where == kTyped;
        Strings args{dir / "m.eml"};
        if (c.where == kOutputFolder) args = {"-o", dir / "out/new", dir / "m.eml"};
        TerminalRun how;
        how.program = KORVEX_FAULTY_CLI_PATH;
        how.env = {std::string("KORVEX_FAULTS=") + c.faults};

        PtyResult r = RunOnTerminal(args, answers, how);

        EXPECT_EQ(r.status, saved ? 0 : 2) << r.screen;
        EXPECT_EQ(r.prompts, c.where == kTyped ? 2 : 1) << r.screen;
        EXPECT_EQ(r.screen.find("Save Operation Cancelled"), std::string::npos) << r.screen;
        if (c.said[0] != '\0') {
            EXPECT_NE(r.screen.find(c.said), std::string::npos) << r.screen;
        }
        if (saved) {
            EXPECT_EQ(ReadFile(where), gif);
        } else {
            EXPECT_EQ(Tree(dir.path()), (Strings{"m.eml", "sub/"})) << r.screen;
        }
    }
}

TEST(CliPrompt, TypedPathInAMissingFolderIsAskedAgainWithItOnTheLine) {
    ScratchDir dir;
    std::string gif = GifBytes("again");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));

    PtyResult r = RunOnTerminal(
        {"-o", dir / "out", dir / "m.eml"},
        {Type(kClearLine + dir / "nowhere/a.gif\n"), Type(kClearLine + dir / "here.gif\n")});

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.prompts, 2) << r.screen;
    EXPECT_NE(r.screen.find(dir / "nowhere/a.gif: cannot save in its folder (No such file or "
                                  "directory)"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find(kPrompt + dir / "nowhere/a.gif"), std::string::npos) << r.screen;
    EXPECT_EQ(ReadFile(dir / "here.gif"), gif);
    EXPECT_FALSE(PathExists(dir / "nowhere"));
}

// Every typed path that cannot be used is said with its reason and asked
// again with what was typed still on the line; the part is then saved where
// the second answer says, and nothing ends the input.
TEST(CliPrompt, UnusablePathsAreSaidAndAskedAgainWithTheTextKept) {
    struct UnusableCase {
        const char* label;
        std::string typed;  // "@" stands for the scratch folder + "/"
        std::string said;
    };
    const UnusableCase cases[] = {
        {"a name longer than a name may be", "@" + std::string(300, 'n') + ".gif",
         "a name in the path is longer than a name may be (File name too long)"},
        {"a path longer than a path may be", "@" + std::string(5000, 'p'),
         "the path is longer than a path may be (File name too long)"},
        {"an unknown user", "~nosuchuser-korvex/x.gif", "~nosuchuser-korvex: no such user"},
        {"a folder that does not exist", "@nowhere/x.gif",
         "cannot save in its folder (No such file or directory)"},
        {"a name that is ..", "@nowhere/..", "'..' is a folder, not a name for the file"},
        {"a file as the folder", "@m.eml/x.gif", "cannot save in its folder (Not a directory)"},
    };
    for (const UnusableCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        std::string gif = GifBytes("u");
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
        std::string typed;
        for (char ch : c.typed) typed += ch == '@' ? dir.path() + "/" : std::string(1, ch);

        PtyResult r =
            RunOnTerminal({"-o", dir / "out", dir / "m.eml"},
                          {Type(kClearLine + typed + "\n"), Type(kClearLine + dir / "here.gif\n")});

        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(r.prompts, 2) << r.screen;
        EXPECT_NE(r.screen.find(c.said), std::string::npos) << r.screen;
        // Said about the input, and the typed text back on the second line.
        EXPECT_NE(r.screen.find("korvex-cli: " + dir / "m.eml" + ": "), std::string::npos);
        std::size_t second = r.screen.rfind(kPrompt);
        std::string start = typed.substr(0, 60);
        EXPECT_EQ(r.screen.compare(second + sizeof kPrompt - 1, start.size(), start), 0)
            << r.screen.substr(second, 100);
        EXPECT_EQ(r.screen.find("Save Operation Cancelled"), std::string::npos);
        EXPECT_EQ(ReadFile(dir / "here.gif"), gif);
        EXPECT_FALSE(PathExists(dir / "out"));
    }
}

// A proposal holding control bytes stands on the line as escapes, which
// are read back: Enter saves at the proposal itself, an edit is read with
// the escapes undone, and an empty line skips, as always.
TEST(CliPrompt, AProposalWithControlBytesIsOfferedEscaped) {
    struct EscapedCase {
        const char* label;
        std::string answer;
        std::string saved;  // in out/, "" for none
    };
    const std::string raw = "p\x1b[31m";
    const EscapedCase cases[] = {
        {"Enter takes the proposal", "\n", raw + ".gif"},
        {"an edit keeps the bytes", "\b\b\bbmp\n", raw + ".bmp"},
        {"an empty line skips", kClearLine + std::string("\n"), ""},
    };
    for (const EscapedCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        std::string gif = GifBytes("e");
        // An unnamed part is named after its input.
        WriteFile(dir / (raw + ".eml"), Message({{"", gif}}));

        PtyResult r = RunOnTerminal({"-o", dir / "out", dir / (raw + ".eml")}, {Type(c.answer)});

        EXPECT_EQ(r.status, c.saved.empty() ? 1 : 0) << r.screen;
        EXPECT_EQ(r.prompts, 1) << r.screen;
        EXPECT_NE(r.screen.find(kPrompt + dir / "out/p\\033[31m.gif"), std::string::npos)
            << r.screen;
        EXPECT_EQ(r.screen.find(raw), std::string::npos);  // never raw on the terminal
        if (c.saved.empty()) {
            EXPECT_FALSE(PathExists(dir / "out"));
        } else {
            EXPECT_EQ(Tree(dir / "out"), Strings{c.saved});
            EXPECT_EQ(ReadFile(dir / "out" + "/" + c.saved), gif);
        }
    }
}

TEST(CliPrompt, CancelIsSaidAboutTheInput) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("c")}}));

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, {Type(kEndOfInput)});

    EXPECT_EQ(r.status, 1) << r.screen;
    EXPECT_NE(r.screen.find("korvex-cli: " + dir / "m.eml" + ": Save Operation Cancelled"),
              std::string::npos)
        << r.screen;
}

// The prompt is on the terminal also when standard error is a file; the
// file gets the notices, never the prompt.
TEST(CliPrompt, AskedOnTheTerminalWhenStandardErrorIsRedirected) {
    ScratchDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    WriteFile(dir / "out/a.gif", "taken");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("err")}}));
    TerminalRun how;
    how.err_path = dir / "err.log";

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, {Type("\n")}, how);

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.prompts, 1) << r.screen;
    std::string log = ReadFile(dir / "err.log");
    EXPECT_EQ(log, "korvex-cli: " + dir / "out/a.gif" + " exists; saving as " +
                       dir / "out/a-1.gif" + "\n");
}

TEST(CliPrompt, CancelEndsTheInputButTheNextOneIsAskedAgain) {
    ScratchDir dir;
    std::string first = GifBytes("1"), second = GifBytes("2"), third = BmpBytes("3");
    WriteFile(dir / "one.eml", Message({{GifPart("a.gif"), first}, {GifPart("b.gif"), second}}));
    WriteFile(dir / "two.eml", Message({{"Content-Type: image/bmp; name=\"c.bmp\"", third}}));

    // Part a saved, part b cancelled (the rest of one.eml is dropped), part
    // c of the next input asked and saved.
    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "one.eml", dir / "two.eml"},
                                {Type("\n"), Type(kEndOfInput), Type("\n")});

    EXPECT_EQ(r.status, 0) << r.screen;  // declining is no failure
    EXPECT_EQ(r.prompts, 3) << r.screen;
    EXPECT_EQ(Tree(dir / "out"), (Strings{"a.gif", "c.bmp"}));
    EXPECT_EQ(ReadFile(dir / "out/c.bmp"), third);
}

TEST(CliPrompt, YesAsksNothingAndDrawsAProgressBarThatIsErased) {
    ScratchDir dir;
    std::string gif = GifBytes(std::string(3000, 'x'));
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));

    PtyResult r = RunOnTerminal({"--yes", "-o", dir / "out", dir / "m.eml"}, {});

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.prompts, 0);
    EXPECT_EQ(ReadFile(dir / "out/a.gif"), gif);
    std::size_t bar = r.screen.find("m.eml [");
    std::size_t full = r.screen.find("] 100%");
    std::size_t erased = r.screen.rfind(kEraseLine);
    std::size_t line = r.screen.find(dir / "out/a.gif\tGIF\t");
    ASSERT_NE(bar, std::string::npos) << r.screen;
    ASSERT_NE(full, std::string::npos) << r.screen;
    ASSERT_NE(erased, std::string::npos) << r.screen;
    ASSERT_NE(line, std::string::npos) << r.screen;
    // Drawn, filled, erased, and only then the part's line.
    EXPECT_LT(bar, full);
    EXPECT_LT(full, erased);
    EXPECT_LT(erased, line);
}

TEST(CliPrompt, NoProgressBarWithQuietOrJson) {
    for (const char* option : {"--quiet", "--json"}) {
        SCOPED_TRACE(option);
        ScratchDir dir;
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("q")}}));

        PtyResult r = RunOnTerminal({option, "-y", "-o", dir / "out", dir / "m.eml"}, {});

        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(r.screen.find(kEraseLine), std::string::npos) << r.screen;
        EXPECT_EQ(r.screen.find("m.eml ["), std::string::npos) << r.screen;
    }
}

TEST(CliPrompt, InterruptAtThePromptEndsTheProgramAndWritesNothing) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes("i")}}));

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml", dir / "m.eml"}, {Send(SIGINT)});

    EXPECT_EQ(r.status, 128 + SIGINT) << r.screen;
    EXPECT_EQ(r.prompts, 1) << r.screen;  // the second input is not started
    EXPECT_FALSE(PathExists(dir / "out"));
}

// Names and paths shown on a terminal: control bytes (C0, DEL, C1 raw or as
// UTF-8), bytes that are not UTF-8 and backslashes escaped as GNU ls -b
// does; valid UTF-8 kept. Through a pipe the same lines hold the bytes.
TEST(CliTerminal, NamesAreEscapedOnATerminalAndExactThroughAPipe) {
    struct NameCase {
        const char* label;
        std::string raw;
        std::string shown;
    };
    const NameCase cases[] = {
        {"escape and bell", "t\x1b]0;x\x07", "t\\033]0;x\\a"},
        {"tab, newline, DEL", "t\t\n\x7f", "t\\t\\n\\177"},
        {"C1 byte alone", "t\x9b", "t\\233"},
        {"C1 as UTF-8", "t\xc2\x9b", "t\\302\\233"},
        {"not UTF-8", "t\xff\xc3(", "t\\377\\303("},
        {"a backslash", "t\\b", "t\\\\b"},
        {"valid UTF-8 stays", "t\xc3\xa9\xe2\x82\xac", "t\xc3\xa9\xe2\x82\xac"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // The part has no name: it is named after the input.
        WriteFile(dir / (c.raw + ".eml"), Message({{"", GifBytes("n")}}));
        std::string input = dir / (c.raw + ".eml");

        PtyResult shown = RunOnTerminal({"-y", "-o", dir / "out", input}, {});
        CliResult piped = RunCli({"-y", "-o", dir / "piped", input, dir / "none.eml"});

        EXPECT_EQ(shown.status, 0) << shown.screen;
        EXPECT_NE(shown.screen.find(dir / "out/" + c.shown + ".gif\tGIF\t"), std::string::npos)
            << shown.screen;
        // Nothing of the name reaches the terminal raw (the bar draws \r, the
        // line ends in \r\n, tabs part the columns).
        if (c.raw != c.shown) {
            EXPECT_EQ(shown.screen.find(c.raw), std::string::npos);
        }
        EXPECT_EQ(shown.screen.find('\x9b'), std::string::npos);
        std::string controls = shown.screen;
        for (const char* allowed : {"\r\n", "\r\x1b[K", "\r", "\t"}) {
            for (std::size_t at = controls.find(allowed); at != std::string::npos;
                 at = controls.find(allowed))
                controls.erase(at, std::strlen(allowed));
        }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            unsigned char ch = static_cast<unsigned char>(controls[i]);
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7f && ch != 0xff) << Hex(controls.substr(i, 1));
        }
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.out, dir / "piped/" + c.raw + ".gif\tGIF\t" +
                                 std::to_string(GifBytes("n").size()) + " bytes\n");
    }
}

// The progress bar and its ESC[K only where the terminal can redraw a line.
TEST(CliTerminal, NoProgressBarOnADumbTerminal) {
    struct TermCase {
        const char* label;
        std::vector<std::string> env;
        bool bar;
    };
    const TermCase cases[] = {
        {"xterm", {"TERM=xterm"}, true},
        {"dumb", {"TERM=dumb"}, false},
        {"empty", {"TERM="}, false},
    };
    for (const TermCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes(std::string(3000, 'd'))}}));
        TerminalRun how;
        how.env = c.env;

        PtyResult r = RunOnTerminal({"-y", "-o", dir / "out", dir / "m.eml"}, {}, how);

        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(r.screen.find("m.eml [") != std::string::npos, c.bar) << r.screen;
        EXPECT_EQ(r.screen.find("\x1b[K") != std::string::npos, c.bar) << r.screen;
        EXPECT_EQ(ReadFile(dir / "out/a.gif"), GifBytes(std::string(3000, 'd')));
    }
}

// Starts the terminal's output again after TerminalRun::while_stopped had
// it stopped, from the terminal's own side (Ctrl-Q cannot undo that stop).
void StartOutput(int terminal) {
    int side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (side < 0 || tcflow(side, TCOON) != 0) ADD_FAILURE() << "could not start the output";
    if (side >= 0) close(side);
}

// True once `program` holds a file open inside `folder`: the part's file,
// which has no name there until the part is complete.
bool WaitForPartFile(pid_t program, const std::string& folder) {
    std::string fds = "/proc/" + std::to_string(program) + "/fd";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (target.rfind(folder + "/", 0) == 0) return true;
        }
        usleep(1000);
    }
    return false;
}

// A file planted at the part's path while the part is being decoded is not
// replaced: the part takes the next free name when it is complete, and says
// so. The program is held mid-part by the terminal's stopped output: its
// first progress draw, right after the part's file is made, blocks until
// output is started again.
TEST(CliPrompt, FileAppearingDuringDecodingIsNotReplaced) {
    ScratchDir dir;
    std::string gif = GifBytes("late");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
    std::string target = dir / "out/a.gif";
    TerminalRun how;
    how.while_stopped = [&](int terminal, pid_t program) {
        EXPECT_TRUE(WaitForPartFile(program, dir / "out"));
        WriteFile(target, "planted");
        StartOutput(terminal);
    };

    PtyResult r = RunOnTerminal({"-y", "-o", dir / "out", dir / "m.eml"}, {}, how);

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("korvex-cli: " + target + " exists; saving as " + dir / "out/a-1.gif"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(ReadFile(target), "planted");
    EXPECT_EQ(ReadFile(dir / "out/a-1.gif"), gif);
    EXPECT_EQ(Tree(dir / "out"), (Strings{"a-1.gif", "a.gif"}));  // and nothing else
}

// An interrupt in the middle of a part removes what was written of it. The
// part is held by the stopped output as above; the interrupt wakes the
// blocked progress draw and the engine drops the part.
TEST(CliPrompt, InterruptWhileDecodingLeavesNoFile) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes(std::string(2000, 'z'))}}));
    TerminalRun how;
    how.while_stopped = [&](int terminal, pid_t program) {
        EXPECT_TRUE(WaitForPartFile(program, dir / "out"));
        kill(program, SIGINT);
        StartOutput(terminal);
    };

    PtyResult r = RunOnTerminal({"-y", "-o", dir / "out", dir / "m.eml"}, {}, how);

    EXPECT_EQ(r.status, 128 + SIGINT) << r.screen;
    EXPECT_EQ(Tree(dir / "out"), Strings{});
}

}  // namespace
