// The test variant's failpoints: a hook for in-process tests, and a stop,
// a delay and a log driven by the environment for child processes.
#include "project/transaction/failpoint.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"

namespace varnu::project {

namespace {

std::mutex hookMutex;
FailpointHook& hookSlot() {
  static FailpointHook hook;
  return hook;
}
std::atomic<size_t> passed{0};
std::atomic<size_t> fsyncs{0};

long envNumber(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0;
  return std::strtol(v, nullptr, 10);
}

// With VARNU_TEST_HOLD_AT=NAME and VARNU_TEST_HOLD_UNTIL=FILE, the step NAME
// waits until FILE exists, so a test can act while the transaction is held
// at a known step. The wait ends after two minutes so a broken test cannot
// hang forever.
void holdIfAsked(std::string_view name) {
  const char* at = std::getenv("VARNU_TEST_HOLD_AT");
  const char* until = std::getenv("VARNU_TEST_HOLD_UNTIL");
  if (!at || !until || !*until || name != at) return;
  for (int i = 0; i < 12000 && !platform::pathStatus(until); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

void setFailpointHook(FailpointHook hook) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hookSlot() = std::move(hook);
}

bool failpoint(std::string_view name) {
  size_t count = ++passed;
  if (const char* log = std::getenv("VARNU_TEST_FAILPOINT_LOG"); log && *log) {
    // The log is a test's record of the steps passed; nothing to do if it fails.
    (void)platform::appendToFile(log, std::string(name) + "\n");
  }
  if (long ms = envNumber("VARNU_TEST_FAILPOINT_DELAY_MS"); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  holdIfAsked(name);
  if (long stop = envNumber("VARNU_TEST_STOP_AT"); stop > 0 && count == size_t(stop)) {
    platform::killThisProcess();
  }
  FailpointHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = hookSlot();
  }
  return !hook || hook(name);
}

bool failpoint(std::string_view name, size_t index) {
  return failpoint(std::string(name) + ":" + std::to_string(index));
}

void countFsync() { ++fsyncs; }
size_t fsyncCount() { return fsyncs; }

}  // namespace varnu::project
