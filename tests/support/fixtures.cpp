#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace varnu::testing {

namespace {

// Sets (or, with nullopt, removes) one variable of this process's environment.
void setVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The C library of Windows has no setenv; an empty value removes.
  ::_putenv_s(name, value ? value->c_str() : "");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  setVariable(name, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, old_); }

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made exclusively; "/" as the program writes paths.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("varnu-test-" + std::to_string(random()) + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) path_ = folder.generic_string();
  }
  if (path_.empty()) ADD_FAILURE() << "could not create a temporary folder";
#else
  std::string templ = (std::filesystem::temp_directory_path() / "varnu-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
#endif
}

TempDir::~TempDir() {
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
