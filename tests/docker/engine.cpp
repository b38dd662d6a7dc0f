#include "engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/fixtures.h"

namespace varnu::testing {

namespace {

constexpr const char* kPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::string quoteShell(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command line, returns its standard output and exit status.
std::string shell(const std::string& line, int* status) {
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class Engine : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/varnu-dockerd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    host_ = "unix://" + dir_ + "/docker.sock";
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::string log = dir_ + "/dockerd.log";
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::setenv("PATH", kPath, 1);
      std::string data = "--data-root=" + dir_ + "/data";
      std::string exec = "--exec-root=" + dir_ + "/exec";
      std::string pidfile = "--pidfile=" + dir_ + "/docker.pid";
      ::execl("/usr/sbin/dockerd", "dockerd", "--host", host_.c_str(), "--storage-driver", "vfs",
              "--iptables=false", "--bridge=none", data.c_str(), exec.c_str(), pidfile.c_str(),
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    for (int i = 0; i < 120; ++i) {
      int status = 1;
      docker({"version", "--format", "{{.Server.Version}}"}, &status);
      if (status == 0) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::ifstream log(dir_ + "/dockerd.log");
    std::stringstream text;
    text << log.rdbuf();
    FAIL() << "the test Docker engine did not start; the Docker tests cannot run.\n"
           << text.str();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 60 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      // The engine's mounts below the data root are gone with the engine;
      // a lazy unmount covers a mount it left behind.
      shell("grep -o ' " + dir_ + "[^ ]*' /proc/self/mounts | sort -r | xargs -r -n1 umount -l",
            nullptr);
      shell("rm -rf " + quoteShell(dir_), nullptr);
    }
  }

  std::string dir_;
  std::string host_;
  pid_t pid_ = -1;
};

Engine* engine = nullptr;

}  // namespace

const std::string& dockerHost() { return engine->host_; }

std::string docker(const std::vector<std::string>& args, int* status) {
  std::string line = "PATH=" + std::string(kPath) + " docker --host " + quoteShell(dockerHost());
  for (const std::string& arg : args) line += " " + quoteShell(arg);
  return shell(line + " 2>/dev/null", status);
}

void requireImage(const std::string& kind) {
  static std::set<std::string> loaded;
  if (loaded.contains(kind)) return;
  int status = 1;
  std::string out = shell("DOCKER_HOST=" + quoteShell(dockerHost()) + " PATH=" + kPath + " " +
                              quoteShell(VARNU_TEST_IMAGE_SCRIPT) + " " + kind + " 2>&1",
                          &status);
  ASSERT_EQ(status, 0) << "could not build or load the " << kind << " test image:\n" << out;
  loaded.insert(kind);
}

std::map<std::string, std::string> dockerEnv(const std::string& home, const std::string& tmp,
                                             const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env = {{"PATH", kPath},
                                            {"HOME", home},
                                            {"XDG_CONFIG_HOME", home + "/.config"},
                                            {"LANG", "C.UTF-8"},
                                            {"DOCKER_HOST", dockerHost()},
                                            {"TMPDIR", tmp}};
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

}  // namespace varnu::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  varnu::testing::engine = new varnu::testing::Engine;
  ::testing::AddGlobalTestEnvironment(varnu::testing::engine);
  return RUN_ALL_TESTS();
}
