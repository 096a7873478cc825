/*
 * Starts the command-line program as a child process and gives the tests the files, folder
 * listings and messages they check it with. The three run functions fill a ProgramOptions, hand it
 * to RunProgram and move the status and captured output into a CliResult. A test message is built
 * from the inside out: a signature, a tag and all 256 byte values make one part's bytes, which
 * Message then wraps as base64 between boundary lines.
 */
#include "cli_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base64_text.h"
#include "program_run.h"

namespace fs = std::filesystem;

std::string CliPath() {
    return KORVEX_CLI_PATH;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& stdout_path) {
    // The flag goes in front because a "--" among the arguments ends the options: after {"-y",
    // "--", "-m.eml"} it would be read as a file name.
    std::vector<std::string> classic{"--classic"};
    classic.insert(classic.end(), args.begin(), args.end());
    return RunCliMail(classic, cwd, stdout_path);
}

CliResult RunCliMail(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& stdout_path) {
    ProgramOptions options;
    options.cwd = cwd;
    options.stdout_path = stdout_path;
    ProgramResult run = RunProgram(CliPath(), args, options);
    CliResult result;
    result.status = run.status;
    result.out = std::move(run.out);
    result.err = std::move(run.err);
    return result;
}

CliResult RunCliWith(const std::vector<std::string>& args, const CliRunOptions& options,
                     long* max_rss_kb) {
    ProgramOptions program;
    program.cwd = options.cwd;
    program.stdin_path = options.stdin_path;
    program.env = options.env;
    ProgramResult run = RunProgram(options.program, args, program);
    if (max_rss_kb) *max_rss_kb = run.max_rss_kb;
    CliResult result;
    result.status = run.status;
    result.out = std::move(run.out);
    result.err = std::move(run.err);
    return result;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A missing file and an empty one both come back as "", so a comparison with "" does not prove
    // that the file exists.
    content << file.rdbuf();
    return content.str();
}

bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be listed as "name/" and lose its target.
        if (entry.is_symlink()) {
            name += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            name += "/";
        }
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // As a signed char, a byte such as 0xAF would be negative and index outside the digits;
    // unsigned, it gives "af".
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

namespace {

std::string WithEveryByte(std::string start, const std::string& tag) {
    start += tag;
    // The counter is an int because an unsigned char never reaches 256 and would loop forever.
    for (int b = 0; b < 256; ++b) start += static_cast<char>(b);
    return start;
}

}  // namespace

std::string Message(const std::vector<Attachment>& parts) {
    std::string text =
        "From: someone@example.org\r\nSubject: test\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const auto& part : parts) {
        text += "--b\r\n";
        if (!part.headers.empty()) text += part.headers + "\r\n";
        text += "Content-Transfer-Encoding: base64\r\n\r\n";
        text += Base64Lines(part.bytes) + "\r\n";
    }
    text += "--b--\r\n";
    return text;
}

std::string GifBytes(const std::string& tag) {
    return WithEveryByte("GIF87a", tag);
}
std::string BmpBytes(const std::string& tag) {
    return WithEveryByte("BM", tag);
}
std::string ZipBytes(const std::string& tag) {
    return WithEveryByte("PK\x03\x04", tag);
}
std::string WavBytes(const std::string& tag) {
    return WithEveryByte("RIFF", tag);
}
