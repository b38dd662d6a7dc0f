#include "engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// The storage drivers tried, fastest first: overlay2 where the kernel and the
// file system allow it, the user-space fuse-overlayfs, else vfs, which copies
// the whole image for every container it creates (slow enough on a busy
// machine to pass the 8-second create limit).
constexpr const char* kStorageDrivers[] = {"overlay2", "fuse-overlayfs", "vfs"};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Engine : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/varnu-dockerd-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    host_ = "unix://" + dir_ + "/docker.sock";
    // Probed, not guessed: a driver is taken once an engine runs on it and a
    // container can be created over an image stored with it.
    std::string tried;
    for (const char* driver : kStorageDrivers) {
      std::string why = start(driver);
      if (why.empty()) return;
      tried += std::string("\n--- ") + driver + ": " + why;
      stop();
    }
    FAIL() << "the test Docker engine did not start with any storage driver; the Docker tests "
              "cannot run."
           << tried;
  }

  void TearDown() override {
    stop();
    if (!dir_.empty()) shell("rm -rf " + quoteShell(dir_), nullptr);
  }

  // Starts dockerd on `driver` and checks it; "" when it serves, else why not.
  std::string start(const std::string& driver) {
    if (driver == "fuse-overlayfs" && !std::filesystem::exists("/usr/bin/fuse-overlayfs")) {
      return "fuse-overlayfs is not installed";
    }
    const std::string root = dir_ + "/" + driver;
    const std::string log = root + ".log";
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      ::setpgid(0, 0);
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      ::setenv("PATH", kPath, 1);
      std::string data = "--data-root=" + root + "/data";
      std::string exec = "--exec-root=" + root + "/exec";
      std::string pidfile = "--pidfile=" + root + "/docker.pid";
      ::execl("/usr/sbin/dockerd", "dockerd", "--host", host_.c_str(), "--storage-driver",
              driver.c_str(), "--iptables=false", "--bridge=none", data.c_str(), exec.c_str(),
              pidfile.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    bool up = false;
    for (int i = 0; i < 120 && !up; ++i) {
      int status = 1;
      docker({"version", "--format", "{{.Server.Version}}"}, &status);
      up = status == 0;
      if (!up && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // whatever it started before it ended
        pid_ = -1;
        break;
      }
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!up) return "the engine did not start:\n" + readAll(log);
    std::string used = docker({"info", "--format", "{{.Driver}}"});
    if (used != driver + "\n") return "the engine runs on " + used;
    // A one-file image and a container over it exercise the driver's layers.
    int status = 1;
    std::string probe = shell(
        "(set -e; cd " + quoteShell(root) + "; mkdir -p probe; : > probe/probe; "
        "export PATH=" + kPath + " DOCKER_HOST=" + quoteShell(host_) + "; "
        "tar -C probe -cf - . | docker import - varnu-storage-probe >/dev/null; "
        "docker create --name varnu-storage-probe varnu-storage-probe /probe >/dev/null; "
        "docker rm varnu-storage-probe >/dev/null; docker rmi varnu-storage-probe >/dev/null) 2>&1",
        &status);
    if (status != 0) return "no container could be created:\n" + probe + readAll(log);
    std::fprintf(stderr, "test Docker engine: %s storage\n", driver.c_str());
    return "";
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 60 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      // The engine's mounts below the data root are gone with the engine;
      // a lazy unmount covers a mount it left behind.
      shell("grep -o ' " + dir_ + "[^ ]*' /proc/self/mounts | sort -r | xargs -r -n1 umount -l",
            nullptr);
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
