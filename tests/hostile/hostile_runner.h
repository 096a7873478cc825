#pragma once

// Runs the real korvex-cli against hostile input inside a sandbox folder and
// shows everything the run changed on disk.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base64_text.h"  // Base64Lines, for the messages the tests build
#include "temp_dir.h"

struct RunOptions {
    std::string cwd;                    // empty: the sandbox's root
    bool as_nobody = false;             // drop root privileges in the child first
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0 for none
    bool mail_rules = false;            // the default rules, not --classic
};

struct RunResult {
    int status = -1;           // exit status, or 128 + signal
    bool exec_failed = false;  // the child could not become nobody or start the program
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the child's peak resident size
};

// The path of the korvex-cli under test.
std::string CliPath();

// Whether this process can drop to an unprivileged user, or already is one;
// permission cases are only meaningful then.
bool CanRunUnprivileged();

// A fresh folder tree for one test, removed with all it holds:
//   in/       the inputs
//   out/      the output folder the user chose
//   outside/  files nobody asked to touch, and targets of planted links
// Standard output and error of each run are captured outside it.
class Sandbox {
  public:
    Sandbox();

    const std::string& root() const { return root_; }
    // The folder that holds the sandbox, one level above root().
    std::string top() const { return root_.substr(0, root_.rfind('/')); }
    std::string In(const std::string& name) const { return root_ + "/in/" + name; }
    std::string Out(const std::string& name = "") const { return root_ + "/out/" + name; }
    std::string Outside(const std::string& name) const { return root_ + "/outside/" + name; }

    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  private:
    TempDir top_;  // holds root() and the files a test keeps beside it
    std::string root_;
};

// Every entry below `folder`, by path relative to it: "dir", "file:" and its
// bytes, or "link:" and its target. Links are never followed.
using Tree = std::map<std::string, std::string>;
Tree TreeOf(const std::string& folder);

// The paths whose entry differs between two trees (added, removed, changed).
std::vector<std::string> Changes(const Tree& before, const Tree& after);

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A one-part MIME message: `header_line` (CR LF added), a blank line, the
// base64 of `bytes`, and a closing boundary.
std::string OnePartMessage(const std::string& header_line, const std::string& bytes);

// GIF87a bytes followed by `tag` and every byte value, so that each part's
// output is recognisable and covers all bytes.
std::string GifBytes(const std::string& tag, std::size_t extra = 0);

// Whether `text` holds a byte that a terminal would act on: any control byte
// but the line feed and the tab that separate the program's output, or DEL.
bool HoldsControlBytes(const std::string& text);
