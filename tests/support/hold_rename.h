// Holds a started varnu at the rename or link that ends one of its durable
// writes (hold_rename.cpp, preloaded), so that a test lands a signal there.
//
//   HoldAtRename hold(".session-");
//   RunOptions o = ...; hold.addTo(o.env);
//   VarnuProcess p = VarnuProcess::start(o);
//   ASSERT_TRUE(hold.reached());      // the temporary file exists now
//   p.signal(SIGTERM);
//   hold.release();
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace varnu::testing {

class HoldAtRename {
 public:
  // Holds the first rename or link of a file whose name begins with `prefix`.
  explicit HoldAtRename(std::string prefix) : prefix_(std::move(prefix)) {}

  void addTo(std::map<std::string, std::string>& env) const {
    env["LD_PRELOAD"] = HOLD_RENAME_LIBRARY;
    env["VARNU_TEST_HOLD_PREFIX"] = prefix_;
    env["VARNU_TEST_HOLD_DIR"] = dir_.path();
    // A sanitizer build's runtime would refuse to come after the preload.
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  }

  // Waits until the program is held; false if it never got there.
  bool reached() const {
    const std::string held = dir_.path() + "/held";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat st;
    while (::stat(held.c_str(), &st) != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Lets the held program go on.
  void release() const { writeFile(dir_.path() + "/go", ""); }

 private:
  TempDir dir_;
  std::string prefix_;
};

// The names in `dir` that begin with `prefix`, to show what a process left.
inline std::vector<std::string> entriesStartingWith(const std::string& dir,
                                                    const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

}  // namespace varnu::testing
