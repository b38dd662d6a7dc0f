// Console access: the interactive test, reading without echo, and turning the
// console interrupt into cancellation of the command context.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

inline constexpr int kStandardInput = 0;

// True when `fd` (standard input by default) is an interactive terminal.
bool isConsole(int fd = kStandardInput);

// From construction until release() or destruction, an interrupt (SIGINT)
// cancels `root` instead of ending the process; later interrupts are ignored.
// Only one guard may exist at a time.
class InterruptGuard {
 public:
  explicit InterruptGuard(base::Context root);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Restores the default interrupt behaviour.
  void release();

 private:
  bool active_ = false;
};

// While it lives, console interrupts (SIGINT, SIGQUIT) do nothing to this
// process: for a program that waits on a child sharing its console, which
// receives and handles them itself. The former handling is restored after.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction saved_[2];
};

// Ends the process at once with `status`, running no exit handlers and
// destructors: the interrupt guard stays in force to the very end.
[[noreturn]] void exitNow(int status);

// Reads one line from the terminal on `fd` with echo turned off, without the
// line end. Returns at once with the context's error when it is cancelled; the
// terminal's echo setting is restored on every way out. `onEchoOff`, when
// given, runs once echo is off and before reading (the place for a prompt, so
// that nothing typed after the prompt can be echoed).
base::Result<std::string> readLineNoEcho(const base::Context& ctx, int fd = kStandardInput,
                                         const std::function<void()>& onEchoOff = nullptr);

}  // namespace varnu::platform
