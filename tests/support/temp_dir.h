#pragma once

#include <string>

// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp),
// removed with all it holds when the object goes, also folders a test made
// unreadable. The one temporary folder of the tests.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path with a trailing '/'.
    const std::string& path() const { return path_; }
    // The same without it.
    std::string folder() const { return path_.substr(0, path_.size() - 1); }

    // Writes `content` to `name` inside the folder; returns its full path.
    std::string Write(const std::string& name, const std::string& content) const;

    // The content of `name` (relative to the folder, or absolute).
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

    // Names in the folder, sorted, without "." and "..".
    std::string Listing() const;

  private:
    std::string Full(const std::string& name) const;
    std::string path_;
};
