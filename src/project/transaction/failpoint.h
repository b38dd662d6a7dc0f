// Failpoints: named step boundaries of the edit transaction at which tests stop
// the process or change the project. Only the test variant of the library
// (VARNU_FAILPOINTS defined) has them; in the shipped program every call below
// is an empty inline function.
//
// In a test process, either install a hook (in-process tests), or set
// VARNU_TEST_STOP_AT=k to end the process with SIGKILL at the k-th failpoint it
// passes, VARNU_TEST_FAILPOINT_DELAY_MS=n to sleep at every failpoint, and
// VARNU_TEST_FAILPOINT_LOG=FILE to append the name of every failpoint passed,
// and VARNU_TEST_HOLD_AT=NAME with VARNU_TEST_HOLD_UNTIL=FILE to wait at the
// failpoint NAME until FILE exists.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnu::project {

#ifdef VARNU_FAILPOINTS

// Called at every failpoint with its name; a hook may change project files
// to stand in for another program, or fail the step by returning false.
using FailpointHook = std::function<bool(std::string_view name)>;
void setFailpointHook(FailpointHook hook);

// Passes the failpoint `name`; false when a hook asked the step to fail.
bool failpoint(std::string_view name);
// The same with an index: "name:index".
bool failpoint(std::string_view name, size_t index);
// Counts one flush to stable storage (see fsyncCount).
void countFsync();
// Flushes counted since the process started.
size_t fsyncCount();

#else

inline bool failpoint(std::string_view) { return true; }
inline bool failpoint(std::string_view, size_t) { return true; }
inline void countFsync() {}

#endif

}  // namespace varnu::project

#include "base/error.h"

namespace varnu::project {

// A failpoint at which a test may fail the step.
inline base::Status stepBoundary(std::string_view name) {
  if (!failpoint(name)) return base::fail("injected failure at " + std::string(name));
  return {};
}
inline base::Status stepBoundary(std::string_view name, size_t index) {
  if (!failpoint(name, index)) {
    return base::fail("injected failure at " + std::string(name) + ":" + std::to_string(index));
  }
  return {};
}

}  // namespace varnu::project
