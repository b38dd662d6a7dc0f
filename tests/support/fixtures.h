// Temporary folders for tests, removed with their contents on destruction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnu::testing {

// A well-formed Studio token (43 characters) for tests.
inline const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde";

// Sets (or, with nullopt, removes) one variable of this process's
// environment until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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

// "line FROM\n" through "line TO\n".
std::string numbered(int from, int to);

// Writes `content` to `path` (creating parent folders).
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

// Everything under `dir`, to compare a folder before and after a command:
// relative path -> file content; folders map to "<dir>", symbolic links to
// "-> target". File modes are included as " (mode 0644)" after folders and files.
std::map<std::string, std::string> snapshotTree(const std::string& dir);

}  // namespace varnu::testing

namespace varnu::testing {

// The variable that names the user's configuration folder.
#ifdef _WIN32
inline constexpr const char* kConfigDirVariable = "APPDATA";
#else
inline constexpr const char* kConfigDirVariable = "XDG_CONFIG_HOME";
#endif

// A temporary home: HOME and XDG_CONFIG_HOME point into a fresh folder.
class HomeFixture {
 public:
  HomeFixture();
  const std::string& home() const { return dir_.path(); }
  std::string configDir() const { return dir_.path() + "/.config"; }
  // A child environment: HOME, XDG_CONFIG_HOME, PATH, LANG=C.UTF-8, plus `extra`.
  std::map<std::string, std::string> env(
      const std::map<std::string, std::string>& extra = {}) const;

 private:
  TempDir dir_;
};

// A temporary project folder. With git=true it is a repository made by
// `git init -q -b main`, with user.name and user.email set locally and one
// empty first commit ("initial"), so HEAD exists. git() runs without the
// user's or the system's git configuration.
class ProjectFixture {
 public:
  explicit ProjectFixture(bool git = false);
  const std::string& path() const { return dir_.path(); }
  void write(const std::string& relativePath, const std::string& content);
  std::string read(const std::string& relativePath) const;
  // Runs git with `args` in the project; returns its standard output.
  std::string git(const std::vector<std::string>& args);

 private:
  TempDir dir_;
};

}  // namespace varnu::testing
