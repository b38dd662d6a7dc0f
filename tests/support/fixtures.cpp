#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/runner.h"

namespace varnu::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = ::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_, old_->c_str(), 1);
  } else {
    ::unsetenv(name_);
  }
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "varnu-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = templ;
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

HomeFixture::HomeFixture() { std::filesystem::create_directories(configDir()); }

std::map<std::string, std::string> HomeFixture::env(
    const std::map<std::string, std::string>& extra) const {
  const char* path = ::getenv("PATH");
  std::map<std::string, std::string> env = {
      {"HOME", home()},
      {"XDG_CONFIG_HOME", configDir()},
      {"PATH", path ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

ProjectFixture::ProjectFixture(bool git) {
  if (!git) return;
  this->git({"init", "-q", "-b", "main"});
  this->git({"config", "user.name", "Varnu Test"});
  this->git({"config", "user.email", "test@varnu.invalid"});
  this->git({"config", "commit.gpgsign", "false"});
  this->git({"commit", "-q", "--allow-empty", "-m", "initial"});
}

void ProjectFixture::write(const std::string& relativePath, const std::string& content) {
  writeFile(path() + "/" + relativePath, content);
}

std::string ProjectFixture::read(const std::string& relativePath) const {
  return readFile(path() + "/" + relativePath);
}

std::string ProjectFixture::git(const std::vector<std::string>& args) {
  RunOptions o;
  o.binary = "git";
  o.args = args;
  o.cwd = path();
  const char* pathVar = ::getenv("PATH");
  o.env = {
      {"PATH", pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", path()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"LANG", "C"},
  };
  RunResult r = runVarnu(o);
  if (r.exitCode != 0) {
    std::string command = "git";
    for (const auto& a : args) command += " " + a;
    ADD_FAILURE() << command << " failed (" << r.exitCode << "): " << r.err;
  }
  return r.out;
}

}  // namespace varnu::testing
