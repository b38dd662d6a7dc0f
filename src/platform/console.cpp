#include "platform/console.h"

#include "platform/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <cerrno>
#include <thread>

namespace varnu::platform {

bool isConsole(int fd) { return ::isatty(fd) == 1; }

void exitNow(int status) { ::_exit(status); }

namespace {

// The self-pipe that carries interrupts from the signal handler to the
// watcher thread, which may take locks that a handler must not.
int gPipe[2] = {-1, -1};
std::thread gWatcher;
struct sigaction gOldAction;

extern "C" void onInterrupt(int) {
  int saved = errno;
  char b = 1;
  ssize_t n = ::write(gPipe[1], &b, 1);
  (void)n;
  errno = saved;
}

}  // namespace

InterruptGuard::InterruptGuard(base::Context root) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gWatcher = std::thread([root, readFd = gPipe[0]] {
    for (;;) {
      pollfd p{readFd, POLLIN, 0};
      int n = ::poll(&p, 1, -1);
      if (n < 0 && errno == EINTR) continue;
      char buf[64];
      ssize_t got = ::read(readFd, buf, sizeof buf);
      if (got == 0) break;  // write end closed: released
      if (got > 0) root.cancel();  // later interrupts find it cancelled already
    }
    ::close(readFd);
  });
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &gOldAction);
  active_ = true;
}

InterruptGuard::~InterruptGuard() { release(); }

namespace {
constexpr int kConsoleInterrupts[] = {SIGINT, SIGQUIT};
}  // namespace

InterruptsIgnored::InterruptsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (size_t i = 0; i < std::size(kConsoleInterrupts); ++i) {
    ::sigaction(kConsoleInterrupts[i], &ignore, &saved_[i]);
  }
}

InterruptsIgnored::~InterruptsIgnored() {
  for (size_t i = 0; i < std::size(kConsoleInterrupts); ++i) {
    ::sigaction(kConsoleInterrupts[i], &saved_[i], nullptr);
  }
}

void InterruptGuard::release() {
  if (!active_) return;
  active_ = false;
  ::sigaction(SIGINT, &gOldAction, nullptr);
  // Closing the write end ends the watcher, which closes the read end. It is
  // not waited for: every command releases on its way out, and on a busy
  // machine waiting for the watcher to be scheduled once more cost more than
  // a whole short command.
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gWatcher.detach();
}

namespace {

// The terminal settings to put back when a signal ends the process while
// echo is off (only one no-echo read runs at a time).
int gEchoFd = -1;
termios gEchoSaved;

extern "C" void restoreEchoAndRaise(int signal) {
  int saved = errno;
  ::tcsetattr(gEchoFd, TCSANOW, &gEchoSaved);
  // SA_RESETHAND restored the default action: end as the signal would.
  ::raise(signal);
  errno = saved;
}

// Turns echo off for its lifetime. Signals that end a process (hang-up,
// terminate, quit) put the terminal's settings back first, so a user is
// never left typing blind; an interrupt cancels the read and the destructor
// restores them.
class EchoOff {
 public:
  static constexpr int kEndingSignals[] = {SIGHUP, SIGTERM, SIGQUIT};

  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd, &saved_) != 0) return;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ICANON | ISIG;
    t.c_iflag |= ICRNL;
    gEchoFd = fd;
    gEchoSaved = saved_;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      struct sigaction sa {};
      sa.sa_handler = restoreEchoAndRaise;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESETHAND | SA_NODEFER;
      ::sigaction(kEndingSignals[i], nullptr, &old_[i]);
      // A signal the user chose to ignore (nohup) stays ignored.
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &sa, nullptr);
    }
    ok_ = ::tcsetattr(fd, TCSAFLUSH, &t) == 0;
  }
  ~EchoOff() {
    if (ok_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &old_[i], nullptr);
    }
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  termios saved_{};
  struct sigaction old_[std::size(kEndingSignals)] {};
  bool ok_ = false;
};
}  // namespace

base::Result<std::string> readLineNoEcho(const base::Context& ctx, int fd,
                                         const std::function<void()>& onEchoOff) {
  EchoOff echo(fd);
  if (!echo.ok()) return base::Unexpected(base::errnoError("turn off echo", errno));
  if (onEchoOff) onEchoOff();
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    VARNU_CHECK(pollWithContext(ctx, &p, 1));
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Unexpected(base::errnoError("read", errno));
    }
    if (n == 0) {
      if (line.empty()) return base::Unexpected(base::endOfInputError());
      return line;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      line += buf[i];
    }
    if (line.size() > 65536) return base::fail("line too long");
  }
}

}  // namespace varnu::platform
