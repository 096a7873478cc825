#pragma once

// Starts a program of the project as a child process, the way a user or a
// script would, and gives back what it left.

#include <cstdint>
#include <string>
#include <vector>

struct ProgramOptions {
    std::string cwd;                       // empty: the test's own folder
    std::string stdout_path;               // standard output goes here instead of being captured
    bool as_nobody = false;                // drop root privileges in the child first
    std::uint64_t file_size_limit = 0;     // RLIMIT_FSIZE in bytes (SIGXFSZ ignored); 0 for none
    std::string stdin_path = "/dev/null";  // what standard input is opened from
    std::vector<std::string> env;          // "NAME=value" set, or "NAME" unset, in the child
};

struct ProgramResult {
    int status = -1;           // exit status, or 128 + signal when killed
    bool exec_failed = false;  // the child could not be set up or the program not started
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the child's peak resident size
};

// Runs `program` with `args`, standard input from options.stdin_path
// (/dev/null unless told), standard output and error captured.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options = {});
