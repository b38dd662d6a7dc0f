// The terminal settings kept while the platform layer changes them (a no-echo
// read, the line editor), for the platform layer's own files only.
#pragma once

#include <signal.h>
#include <termios.h>

namespace varnu::platform {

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

}  // namespace varnu::platform
