#pragma once

#include <string>

namespace reelkeep::test {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory with a trailing "/".
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

  private:
    std::string path_;
};

// Writes a whole file (binary); throws on failure.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

} // namespace reelkeep::test
