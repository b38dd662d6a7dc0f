// Console access: the interactive test, reading without echo, and turning the
// console interrupt into cancellation of the command context.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

inline constexpr int kStandardInput = 0;

// True when `fd` (standard input by default) is an interactive terminal.
bool isConsole(int fd = kStandardInput);

// From construction until release() or destruction, a request to stop the
// process cancels `root` instead of ending it at once, so that every clean-up
// runs: an interrupt (SIGINT), and the termination (SIGTERM) and hang-up
// (SIGHUP) that an editor, `timeout`, a service manager or a closed terminal
// send. Later requests are ignored. A process asked to terminate still ends
// by that signal, once its command has cleaned up: release() and exitNow()
// raise it again with its default action, so the parent sees why it ended.
// Only one guard may exist at a time. On Windows the console control handler
// takes Ctrl-C and Ctrl-Break as the interrupt, and the console's close, a
// log-off or a shutdown as the termination, which ends the process with
// STATUS_CONTROL_C_EXIT after the clean-up.
class InterruptGuard {
 public:
  explicit InterruptGuard(base::Context root);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // True once a termination or hang-up arrived (the process is to end by it).
  bool terminated() const;

  // Restores the default behaviour of the signals; after a termination or
  // hang-up, ends the process by that signal.
  void release();

 private:
  bool active_ = false;
};

// While it lives, console interrupts (SIGINT, SIGQUIT; Ctrl-C and Ctrl-Break
// on Windows) do nothing to this process: for a program that waits on a child
// sharing its console, which receives and handles them itself. The former
// handling is restored after.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct Saved;  // the former handling, in the platform's terms
  std::unique_ptr<Saved> saved_;
};

// Ends the process at once with `status`, running no exit handlers and
// destructors: the interrupt guard stays in force to the very end. After a
// termination or hang-up it ends by that signal instead.
[[noreturn]] void exitNow(int status);

// From now on a write to a pipe or socket whose reader is gone fails with an
// error (EPIPE) instead of ending the process by SIGPIPE, so that the program
// reports it like any other failure. Children are started with the default
// action again.
void brokenPipesFailWrites();

// Reads one line from the terminal on `fd` with echo turned off, without the
// line end. Returns at once with the context's error when it is cancelled; the
// terminal's echo setting is restored on every way out. `onEchoOff`, when
// given, runs once echo is off and before reading (the place for a prompt, so
// that nothing typed after the prompt can be echoed).
base::Result<std::string> readLineNoEcho(const base::Context& ctx, int fd = kStandardInput,
                                         const std::function<void()>& onEchoOff = nullptr);

}  // namespace varnu::platform
