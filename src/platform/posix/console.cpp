#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <thread>

#include "platform/console_input.h"
#include "platform/posix/terminal.h"

namespace varnu::platform {

bool isConsole(int fd) { return ::isatty(fd) == 1; }

namespace {

// The self-pipe that carries stop requests from the signal handler to the
// watcher thread, which may take locks that a handler must not.
int gPipe[2] = {-1, -1};
std::thread gWatcher;
// The signals a guard turns into cancellation, and their former actions.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gOldActions[std::size(kStopSignals)];
// The first termination or hang-up caught (0: none). Set by the handler.
std::atomic<int> gTerminatedBy{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopRequest(int signal) {
  int saved = errno;
  if (signal != SIGINT) {
    int none = 0;
    gTerminatedBy.compare_exchange_strong(none, signal);
  }
  char b = 1;
  ssize_t n = ::write(gPipe[1], &b, 1);
  (void)n;
  errno = saved;
}

// Ends the process by `signal` with the signal's default action.
[[noreturn]] void endBySignal(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of both ends the process
}

}  // namespace

void exitNow(int status) {
  if (int signal = gTerminatedBy.load()) endBySignal(signal);
  ::_exit(status);
}

void brokenPipesFailWrites() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

InterruptGuard::InterruptGuard(base::Context root) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gTerminatedBy = 0;
  gWatcher = std::thread([root, readFd = gPipe[0]] {
    for (;;) {
      pollfd p{readFd, POLLIN, 0};
      int n = ::poll(&p, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      char buf[64];
      ssize_t got = ::read(readFd, buf, sizeof buf);
      if (got == 0) break;  // write end closed: released
      if (got > 0) root.cancel();  // later requests find it cancelled already
    }
    ::close(readFd);
  });
  struct sigaction sa {};
  sa.sa_handler = onStopRequest;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &gOldActions[i]);
    // A signal the user chose to ignore (nohup, a background job) stays ignored.
    if (gOldActions[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &sa, nullptr);
  }
  active_ = true;
}

InterruptGuard::~InterruptGuard() { release(); }

bool InterruptGuard::terminated() const { return gTerminatedBy.load() != 0; }

namespace {
constexpr int kConsoleInterrupts[] = {SIGINT, SIGQUIT};
}  // namespace

struct InterruptsIgnored::Saved {
  struct sigaction actions[std::size(kConsoleInterrupts)];
};

InterruptsIgnored::InterruptsIgnored() : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kConsoleInterrupts); ++i) {
    ::sigaction(kConsoleInterrupts[i], &ignore, &saved_->actions[i]);
  }
}

InterruptsIgnored::~InterruptsIgnored() {
  for (size_t i = 0; i < std::size(kConsoleInterrupts); ++i) {
    ::sigaction(kConsoleInterrupts[i], &saved_->actions[i], nullptr);
  }
}

void InterruptGuard::release() {
  if (!active_) return;
  active_ = false;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], &gOldActions[i], nullptr);
  }
  // Closing the write end ends the watcher, which closes the read end. It is
  // not waited for: every command releases on its way out, and on a busy
  // machine waiting for the watcher to be scheduled once more cost more than
  // a whole short command.
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gWatcher.detach();
  if (int signal = gTerminatedBy.load()) endBySignal(signal);
}

namespace {

// The terminal settings to put back when a signal ends the process while
// they are changed (one guard at a time: a no-echo read or a line edit).
int gKeptFd = -1;
termios gKeptSettings;

extern "C" void restoreTerminalAndRaise(int signal) {
  int saved = errno;
  ::tcsetattr(gKeptFd, TCSANOW, &gKeptSettings);
  // SA_RESETHAND restored the default action: end as the signal would.
  ::raise(signal);
  errno = saved;
}

constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGQUIT};

}  // namespace

TerminalSettingsKept::TerminalSettingsKept(int fd) : fd_(fd) {
  if (::tcgetattr(fd, &saved_) != 0) return;
  ok_ = true;
  gKeptFd = fd;
  gKeptSettings = saved_;
  static_assert(std::size(kEndingSignals) == sizeof old_ / sizeof old_[0]);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = restoreTerminalAndRaise;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(kEndingSignals[i], nullptr, &old_[i]);
    // An ignored signal (nohup) stays ignored, a handled one handled: those
    // an interrupt guard turns into cancellation end the read, and the
    // owner restores the settings on its way out.
    if (old_[i].sa_handler == SIG_DFL) ::sigaction(kEndingSignals[i], &sa, nullptr);
  }
}

TerminalSettingsKept::~TerminalSettingsKept() {
  if (!ok_) return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &old_[i], nullptr);
  }
}

bool TerminalSettingsKept::restore(int when) const {
  return ok_ && ::tcsetattr(fd_, when, &saved_) == 0;
}

namespace {

// Turns echo off for its lifetime, never leaving a user typing blind: an
// interrupt cancels the read and the destructor restores the settings, a
// signal that ends the process restores them first.
class EchoOff {
 public:
  explicit EchoOff(int fd) : kept_(fd) {
    if (!kept_.ok()) return;
    termios t = kept_.saved();
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ICANON | ISIG;
    t.c_iflag |= ICRNL;
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~EchoOff() {
    if (ok_) (void)kept_.restore(TCSAFLUSH);
  }
  bool ok() const { return ok_; }

 private:
  TerminalSettingsKept kept_;
  bool ok_ = false;
};
}  // namespace

base::Result<std::string> readLineNoEcho(const base::Context& ctx, int fd,
                                         const std::function<void()>& onEchoOff) {
  EchoOff echo(fd);
  if (!echo.ok()) return base::fail(base::errnoError("turn off echo", errno));
  if (onEchoOff) onEchoOff();
  return unechoedLine(ctx, fd);
}

}  // namespace varnu::platform
