// The home and project fixtures: folders set up for the program's runs, a
// project with git when asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {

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
  // Applied last, so an entry in `extra` replaces a default of the same name: {"LANG", "C"} wins
  // over C.UTF-8.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

ProjectFixture::ProjectFixture(bool git) {
  if (!git) return;
  // `this->` is needed because the bool parameter hides the method of the same name.
  this->git({"init", "-q", "-b", "main"});
  this->git({"config", "user.name", "Varnu Test"});
  this->git({"config", "user.email", "test@varnu.invalid"});
  this->git({"config", "commit.gpgsign", "false"});
  // The name and email must be set by now, since git() hides the user's configuration and a commit
  // needs an identity. --allow-empty lets it succeed with nothing staged.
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
  // HOME is the project folder and the global configuration is /dev/null, so a developer's own git
  // settings cannot change a test's outcome.
  o.env = {
      {"PATH", pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin"},
      {"HOME", path()},
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"LANG", "C"},
  };
  RunResult r = runVarnu(o);
  // A failing command marks the test as failed but does not stop it, and the output is still
  // returned. Exit code 128 from {"add", "x"} reports "git add x failed (128): " and then git's
  // error text.
  if (r.exitCode != 0) {
    std::string command = "git";
    for (const auto& a : args) command += " " + a;
    ADD_FAILURE() << command << " failed (" << r.exitCode << "): " << r.err;
  }
  return r.out;
}

}  // namespace varnu::testing
