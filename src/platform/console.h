// Console access: the interactive test, reading without echo, and turning the
// console interrupt into cancellation of the command context.
#pragma once

#include <signal.h>
#include <termios.h>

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

// While it lives, a signal that ends the process (hang-up, terminate, quit)
// first puts back the settings that the terminal on `fd` had when it was
// made, so that a user is never left with a terminal that does not echo or
// edit lines. One at a time; the former signal handling is restored after.
class TerminalSettingsKept {
 public:
  explicit TerminalSettingsKept(int fd);
  ~TerminalSettingsKept();
  TerminalSettingsKept(const TerminalSettingsKept&) = delete;
  TerminalSettingsKept& operator=(const TerminalSettingsKept&) = delete;

  // False when `fd` is not a terminal: then it does nothing.
  bool ok() const { return ok_; }
  const termios& saved() const { return saved_; }
  // Puts the saved settings back now (tcsetattr's `when`).
  bool restore(int when) const;

 private:
  int fd_;
  termios saved_{};
  struct sigaction old_[3] {};
  bool ok_ = false;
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
