/*
 * Gives tests scoped changes to the process environment, temporary folders, whole-file reads and
 * writes, and a text picture of a folder tree. The two classes tie cleanup to scope: one puts a
 * variable back as it was, the other deletes its folder. Files are read and written in binary
 * mode, so contents compare byte for byte on every platform.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include "os/windows/text.h"
#endif

namespace varnu::testing {

namespace {

// Sets (or, with nullopt, removes) one variable of this process's environment.
void setVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C library of Windows has no setenv; its wide call takes UTF-8 values
  // whole and sets the system's environment too. An empty value removes.
  ::_wputenv_s(os::toWide(name).c_str(), value ? os::toWide(*value).c_str() : L"");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

// Outside Windows, a variable set to "" comes back as an empty string and an unset one as nullopt,
// so a restore can tell them apart.
std::optional<std::string> variable(const char* name) {
#ifdef _WIN32
  if (const wchar_t* value = ::_wgetenv(os::toWide(name).c_str())) return os::toUtf8(value);
#else
  if (const char* value = ::getenv(name)) return value;
#endif
  return std::nullopt;
}

}  // namespace

// The old value is read in the initializer list, before the body changes the variable. Only the
// pointer `name` is kept, so its characters must outlive this object.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value)
    : name_(name), old_(variable(name)) {
  setVariable(name, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, old_); }

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made exclusively; "/" as the program writes paths.
  std::random_device random;
  // create_directory returns false when the folder already exists, so a name clash leaves path_
  // empty and another name is tried.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("varnu-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) path_ = folder.generic_string();
  }
  if (path_.empty()) ADD_FAILURE() << "could not create a temporary folder";
#else
  std::string templ = (std::filesystem::temp_directory_path() / "varnu-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so templ then holds the real folder name.
  if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
#endif
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary);
  f << content;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace varnu::testing

namespace varnu::testing {

std::map<std::string, std::string> snapshotTree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  auto mode = [](const fs::path& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (mode %04o)",
                  static_cast<unsigned>(fs::symlink_status(p).permissions()));
    return std::string(buf);
  };
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& p = it->path();
    std::string rel = fs::relative(p, dir).generic_string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be recorded as "<dir>".
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      tree[rel] = "<dir>" + mode(p);
    } else {
      tree[rel] = readFile(p.string()) + mode(p);
    }
  }
  return tree;
}

}  // namespace varnu::testing
