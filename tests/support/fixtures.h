// Temporary folders for tests, removed with their contents on destruction.
#pragma once

#include <string>

namespace varnu::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes `content` to `path` (creating parent folders).
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

}  // namespace varnu::testing
