/*
 * Gives the hostile tests a throwaway folder, a way to run the command-line program on it, and
 * snapshots that tell what a run changed on disk. A test typically makes a Sandbox, writes its
 * input there, takes a tree, calls Run, and hands the earlier tree and a new one to Changes. A
 * tree maps each relative path to a text describing the entry, so two states are compared as
 * strings. The message helpers produce parts whose decoded bytes the test knows beforehand.
 */
#include "hostile_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "program_run.h"

namespace {

// Recurses with `relative` growing while `base` stays fixed, so keys read like "out/a.gif"
// wherever the sandbox lies. A folder that cannot be opened adds nothing below its own "dir"
// entry.
void AddToTree(const std::string& base, const std::string& relative, Tree& tree) {
    std::string path = relative.empty() ? base : base + "/" + relative;
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string name = relative;
        if (!name.empty()) name += '/';
        name += entry->d_name;
        std::string full = base;
        full += '/';
        full += name;
        struct stat st;
        // lstat describes a link itself, so a link to a folder is recorded by its target and not
        // entered. Following it could lead outside `base` or round in a loop.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            tree[name] = "dir";
            AddToTree(base, name, tree);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no closing NUL, so the text is built from the returned length.
            ssize_t length = readlink(full.c_str(), target, sizeof target);
            tree[name] =
                "link:" + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (S_ISREG(st.st_mode)) {
            // Files the test made unreadable to others are still readable here
            // (root), or named by size when they are not.
            std::ifstream in(full, std::ios::binary);
            if (in) {
                tree[name] = "file:" + std::string(std::istreambuf_iterator<char>(in), {});
            } else {
                tree[name] = "file of " + std::to_string(st.st_size) + " bytes";
            }
        } else {
            // Sockets, FIFOs and devices are noted without being opened, since opening a FIFO to
            // read would wait for a writer.
            tree[name] = "other";
        }
    }
    closedir(dir);
}

}  // namespace

std::string CliPath() {
    return KORVEX_CLI_PATH;
}

bool CanRunUnprivileged() {
    if (geteuid() != 0) return true;
    // The program must be reachable by nobody: every folder above it
    // searchable, the file itself executable by others.
    std::string path = CliPath();
    // Checks each folder prefix in turn: for /a/b/cli that is /a, then /a/b. Starting at 1 skips
    // the leading slash, which would give an empty path.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        struct stat st;
        if (stat(path.substr(0, slash).c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
}

Sandbox::Sandbox() {
    const std::string top = top_.folder();
    // An unprivileged child must be able to walk in.
    chmod(top.c_str(), 0755);
    root_ = top + "/sandbox";
    for (const std::string& dir : {root_, root_ + "/in", root_ + "/out", root_ + "/outside"})
        mkdir(dir.c_str(), 0755);
    // The umask trims the mode given to mkdir but not the one given to chmod, so this makes the
    // folder writable for nobody too.
    chmod((root_ + "/out").c_str(), 0777);
}

RunResult Sandbox::Run(const std::vector<std::string>& args, const RunOptions& options) const {
    ProgramOptions program;
    program.cwd = options.cwd.empty() ? root_ : options.cwd;
    program.as_nobody = options.as_nobody;
    program.file_size_limit = options.file_size_limit;
    std::vector<std::string> all_args;
    if (!options.mail_rules) all_args.push_back("--classic");
    all_args.insert(all_args.end(), args.begin(), args.end());
    ProgramResult run = RunProgram(CliPath(), all_args, program);
    RunResult result;
    result.status = run.status;
    result.exec_failed = run.exec_failed;
    result.out = std::move(run.out);
    result.err = std::move(run.err);
    result.max_rss_kb = run.max_rss_kb;
    return result;
}

Tree TreeOf(const std::string& folder) {
    Tree tree;
    AddToTree(folder, "", tree);
    return tree;
}

// Lists removed and altered paths first, then new ones: from {a: 1, b: 1} to {b: 2, c: 1} it gives
// a, b, c. A new file does not mark its folder as changed, because a folder's entry is just "dir".
// Modes and times are not compared either.
std::vector<std::string> Changes(const Tree& before, const Tree& after) {
    std::vector<std::string> changed;
    for (const auto& [path, entry] : before) {
        auto found = after.find(path);
        if (found == after.end() || found->second != entry) changed.push_back(path);
    }
    for (const auto& [path, entry] : after)
        if (!before.count(path)) changed.push_back(path);
    return changed;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file gives an empty string, the same as an empty one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string OnePartMessage(const std::string& header_line, const std::string& bytes) {
    return "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n" +
           header_line + "\r\n\r\n" + Base64Lines(bytes) + "\r\n--b--\r\n";
}

std::string GifBytes(const std::string& tag, std::size_t extra) {
    std::string bytes = "GIF87a" + tag;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The filler runs 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37, and repeats
    // after 256 bytes.
    for (std::size_t i = 0; i < extra; ++i) bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

bool HoldsControlBytes(const std::string& text) {
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // count as below 0x20. A carriage return does count as a control byte.
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
    return false;
}
