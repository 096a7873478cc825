#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

// The unprivileged user and group of Debian systems.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

constexpr char kExecFailedMarker[] = "test runner: could not start the program\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-run-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const std::string capture = pattern;
    const std::string out_path =
        options.stdout_path.empty() ? capture + "/out" : options.stdout_path;
    const std::string err_path = capture + "/err";

    std::string binary = program;
    std::vector<std::string> copies(args);
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Everything is opened before privileges are dropped.
        int in = open(options.stdin_path.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        bool ok = options.cwd.empty() || chdir(options.cwd.c_str()) == 0;
        for (const std::string& entry : options.env) {
            std::size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                unsetenv(entry.c_str());
            } else {
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
            }
        }
        if (options.file_size_limit) {
            // A write past the limit fails with EFBIG instead of killing the
            // program, as on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {options.file_size_limit, options.file_size_limit};
            ok = ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
        if (options.as_nobody && geteuid() == 0) {
            ok = ok && setgroups(0, nullptr) == 0 && setgid(kNobodyGid) == 0 &&
                 setuid(kNobodyUid) == 0;
        }
        if (ok) execv(binary.c_str(), argv.data());
        ssize_t ignored = write(2, kExecFailedMarker, sizeof kExecFailedMarker - 1);
        (void)ignored;
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    ProgramResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (options.stdout_path.empty()) result.out = ReadAll(out_path);
    result.err = ReadAll(err_path);
    result.exec_failed = result.status == 127 && result.err == kExecFailedMarker;
    result.max_rss_kb = usage.ru_maxrss;
    std::error_code ignored;
    std::filesystem::remove_all(capture, ignored);
    return result;
}
