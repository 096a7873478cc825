#pragma once

// Runs the real korvex-cli binary and builds the small messages it is run on.

#include <string>
#include <vector>

#include "temp_dir.h"

// What one run of the program left.
struct CliResult {
    int status = -1;  // exit status, or 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs korvex-cli --classic with `args` in the folder `cwd` (empty: the
// test's own), standard input from /dev/null, standard output and error
// captured (standard output into `stdout_path` instead, when given). The
// tests of the program's own behaviour run it so: the classic rules give
// exactly what they always gave.
CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd = "",
                 const std::string& stdout_path = "");

// The same with the program's default rules, the mail rules.
CliResult RunCliMail(const std::vector<std::string>& args, const std::string& cwd = "",
                     const std::string& stdout_path = "");

// The path of the binary under test.
std::string CliPath();

// The same with standard input from `stdin_path` and `env` set in the child
// ("NAME=value", or "NAME" to unset); the peak resident size comes back too.
// `program` is another build of korvex-cli to run, such as the one whose
// calls fail as KORVEX_FAULTS says.
struct CliRunOptions {
    std::string cwd;
    std::string program = CliPath();
    std::string stdin_path = "/dev/null";
    std::vector<std::string> env;
};
CliResult RunCliWith(const std::vector<std::string>& args, const CliRunOptions& options,
                     long* max_rss_kb = nullptr);

// A fresh folder (a TempDir) removed with all it holds when the object goes,
// named as the program's messages name it: without a trailing '/'.
class ScratchDir {
  public:
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return dir_.path() + name; }

  private:
    TempDir dir_;
    std::string path_ = dir_.folder();
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);  // lstat: a dangling link exists

// Every entry below `folder`, as paths relative to it, sorted; folders end
// in '/', links are listed as "name -> target".
std::vector<std::string> Tree(const std::string& folder);

// Hexadecimal of every byte of `bytes`.
std::string Hex(const std::string& bytes);

// One attachment of a test message: its header lines (CR LF added) and the
// bytes its base64 body decodes to.
struct Attachment {
    std::string headers;  // e.g. "Content-Type: image/gif; name=\"a.gif\""
    std::string bytes;
};

// A small MIME message holding `parts` in order, each body as 76-character
// base64 lines followed by a blank line and the boundary.
std::string Message(const std::vector<Attachment>& parts);

// Bytes that start with each kind's signature, then `tag` and every byte
// value, so outputs of different parts differ and all bytes are covered.
std::string GifBytes(const std::string& tag);
std::string BmpBytes(const std::string& tag);
std::string ZipBytes(const std::string& tag);
std::string WavBytes(const std::string& tag);
