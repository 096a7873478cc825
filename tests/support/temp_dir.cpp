/*
 * Makes a uniquely named folder on construction and deletes the whole tree on destruction. The
 * file methods pass their name through Full, which prefixes the folder's path unless the name is
 * absolute; path_ therefore keeps its trailing slash.
 */
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/korvex-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buffer.data()) + "/";
}

namespace {

// Removes `path` and all below it, without following links, first letting
// itself into every folder.
void RemoveTree(const std::string& path) {
    // lstat reports a link itself, so a link to a folder is unlinked and its target's contents
    // stay.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        std::error_code error;
        // With an error code, a folder that cannot be opened yields an empty walk instead of an
        // exception out of the destructor.
        for (const auto& entry : std::filesystem::directory_iterator(path, error))
            RemoveTree(entry.path().string());
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TempDir::~TempDir() {
    RemoveTree(folder());
}

std::string TempDir::Full(const std::string& name) const {
    return !name.empty() && name[0] == '/' ? name : path_ + name;
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string full = Full(name);
    // The temporary stream is closed at the end of this statement, so its buffer is flushed before
    // the path is returned.
    std::ofstream(full, std::ios::binary) << content;
    return full;
}

std::string TempDir::Read(const std::string& name) const {
    std::ifstream in(Full(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::Exists(const std::string& name) const {
    struct stat st;
    return lstat(Full(name).c_str(), &st) == 0;
}

std::string TempDir::Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting makes the text comparable.
    std::sort(names.begin(), names.end());
    std::string result;
    for (const auto& name : names) result += (result.empty() ? "" : " ") + name;
    return result;
}
