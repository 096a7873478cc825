// korvex-cli on a terminal: the save prompt (accept, typed path, Ctrl-D),
// the progress bar, and an interrupt. The program runs on a pseudo-terminal
// and the test answers each prompt as a user would.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace {

using Strings = std::vector<std::string>;

constexpr char kPrompt[] = "Save as [";
constexpr char kEndOfInput[] = "\x04";  // Ctrl-D at the start of a line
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

// Runs korvex-cli with all three standard streams on one terminal, doing
// actions[n] at the n-th prompt.
PtyResult RunOnTerminal(const Strings& args, const std::vector<PromptAction>& actions) {
    std::string binary = CliPath();
    std::vector<std::string> copies(args);
    std::string classic = "--classic";
    std::vector<char*> argv{binary.data(), classic.data()};
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return {};
    if (pid == 0) {
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    PtyResult result;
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
        for (; done < static_cast<std::size_t>(result.prompts) && done < actions.size(); ++done)
            actions[done](terminal, pid);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    close(terminal);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

std::string GifPart(const std::string& name) {
    return "Content-Type: image/gif; name=\"" + name + "\"";
}

struct AnswerCase {
    const char* label;
    std::string answer;  // "@" stands for the scratch folder + "/"
    int status;
    const char* saved_at;  // relative to the scratch folder; "" = nothing saved
};

TEST(CliPrompt, AnswersAtThePrompt) {
    const AnswerCase cases[] = {
        {"Enter accepts the path shown", "\n", 0, "out/a.gif"},
        {"a typed path replaces it", "@typed.gif\n", 0, "typed.gif"},
        {"a typed folder keeps the name", "@other\n", 0, "other/a.gif"},
        {"a typed path ending in a slash too", "@other/\n", 0, "other/a.gif"},
        {"a typed path that exists gets a free name", "@taken.gif\n", 0, "taken-1.gif"},
        {"Ctrl-D cancels", kEndOfInput, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        ::mkdir((dir / "other").c_str(), 0755);
        WriteFile(dir / "taken.gif", "taken");
        std::string gif = GifBytes("prompt");
        WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
        std::string answer;
        for (char ch : c.answer) answer += ch == '@' ? dir.path() + "/" : std::string(1, ch);

        PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, {Type(answer)});

        EXPECT_EQ(r.status, c.status) << r.screen;
        EXPECT_EQ(r.prompts, 1) << r.screen;
        // The prompt shows the type, the engine's proposal and the offered path.
        EXPECT_NE(r.screen.find("part 1 of " + dir / "m.eml" + ": GIF, proposed " + dir / "a.gif"),
                  std::string::npos)
            << r.screen;
        EXPECT_NE(r.screen.find(kPrompt + dir / "out/a.gif" + "]: "), std::string::npos)
            << r.screen;
        EXPECT_EQ(ReadFile(dir / "taken.gif"), "taken");
        if (c.saved_at[0] != '\0') {
            EXPECT_EQ(ReadFile(dir / c.saved_at), gif);
        } else {
            EXPECT_NE(r.screen.find("korvex-cli: " + dir / "a.gif" + ": Save Operation Cancelled"),
                      std::string::npos)
                << r.screen;
            EXPECT_FALSE(PathExists(dir / "out"));  // made only for a part saved in it
        }
    }
}

TEST(CliPrompt, TypedPathInAMissingFolderIsAskedAgain) {
    ScratchDir dir;
    std::string gif = GifBytes("again");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"},
                                {Type(dir / "nowhere/a.gif\n"), Type(dir / "here.gif\n")});

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(r.prompts, 2) << r.screen;
    EXPECT_NE(r.screen.find(dir / "nowhere/a.gif: no such folder"), std::string::npos) << r.screen;
    EXPECT_EQ(ReadFile(dir / "here.gif"), gif);
    EXPECT_FALSE(PathExists(dir / "nowhere"));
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
// so. The program is held mid-part by stopping the terminal's output
// (Ctrl-S): its first progress draw, right after the part's file is made,
// blocks until output is started again (Ctrl-Q).
TEST(CliPrompt, FileAppearingDuringDecodingIsNotReplaced) {
    ScratchDir dir;
    std::string gif = GifBytes("late");
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), gif}}));
    std::string target = dir / "out/a.gif";
    auto plant_while_held = [&](int terminal, pid_t program) {
        Type("\x13\n")(terminal, 0);  // stop output, then accept
        EXPECT_TRUE(WaitForPartFile(program, dir / "out"));
        WriteFile(target, "planted");
        Type("\x11")(terminal, 0);  // start output again
    };

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, {plant_while_held});

    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_NE(r.screen.find("korvex-cli: " + target + " exists; saving as " + dir / "out/a-1.gif"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(ReadFile(target), "planted");
    EXPECT_EQ(ReadFile(dir / "out/a-1.gif"), gif);
    EXPECT_EQ(Tree(dir / "out"), (Strings{"a-1.gif", "a.gif"}));  // and nothing else
}

// An interrupt in the middle of a part removes what was written of it. The
// part is held by stopping the terminal's output as above; the interrupt
// wakes the blocked progress draw and the engine drops the part.
TEST(CliPrompt, InterruptWhileDecodingLeavesNoFile) {
    ScratchDir dir;
    WriteFile(dir / "m.eml", Message({{GifPart("a.gif"), GifBytes(std::string(2000, 'z'))}}));
    auto interrupt_while_held = [&](int terminal, pid_t program) {
        Type("\x13\n")(terminal, 0);
        EXPECT_TRUE(WaitForPartFile(program, dir / "out"));
        kill(program, SIGINT);
        Type("\x11")(terminal, 0);
    };

    PtyResult r = RunOnTerminal({"-o", dir / "out", dir / "m.eml"}, {interrupt_while_held});

    EXPECT_EQ(r.status, 128 + SIGINT) << r.screen;
    EXPECT_EQ(Tree(dir / "out"), Strings{});
}

}  // namespace
