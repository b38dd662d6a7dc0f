// Console access on Windows: the console-mode query as the interactive test,
// the console control handler turning Ctrl-C, Ctrl-Break and a closing
// console into cancellation, and echo off through the console's input mode.
#include "platform/console.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/console_input.h"

namespace varnu::platform {

bool isConsole(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(os::handleOf(fd), &mode) != 0;
}

namespace {

// The root context the guard in force cancels; nothing without a guard.
std::mutex gMutex;
std::optional<base::Context> gRoot;
// One more than the first console close, log-off or shutdown event caught
// (0: none); the counterpart of a termination or hang-up signal.
std::atomic<DWORD> gTerminatedBy{0};
// Never signalled: a handler that caught a termination waits on it while
// the command cleans up, and the clean-up ends the process itself.
HANDLE gCleaningUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The console whose mode a no-echo read changed, and the mode it had, put
// back when a termination ends the process meanwhile.
std::atomic<HANDLE> gKeptConsole{nullptr};
DWORD gKeptMode = 0;

// The status of a process that the console's end stopped, as the system's
// own handling gives it.
constexpr UINT kEndedByConsole = 0xC000013A;  // STATUS_CONTROL_C_EXIT

[[noreturn]] void endByTermination() {
  if (HANDLE console = gKeptConsole.exchange(nullptr)) SetConsoleMode(console, gKeptMode);
  TerminateProcess(GetCurrentProcess(), kEndedByConsole);
  std::abort();  // not reached
}

// Runs on a thread of its own that the system starts for each event. The
// handlers of a process are called newest first until one answers TRUE.
BOOL WINAPI onStopRequest(DWORD event) {
  std::optional<base::Context> root;
  {
    std::lock_guard lock(gMutex);
    root = gRoot;
  }
  if (!root) return FALSE;  // released meanwhile: the system's handling
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    root->cancel();  // later requests find it cancelled already
    return TRUE;
  }
  DWORD none = 0;
  gTerminatedBy.compare_exchange_strong(none, event + 1);
  root->cancel();
  // The system ends the process as soon as this returns (or a few seconds
  // after the event): wait for the clean-up, which ends the process itself.
  WaitForSingleObject(gCleaningUp, INFINITE);
  return TRUE;
}

BOOL WINAPI ignoreInterrupt(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

void exitNow(int status) {
  if (gTerminatedBy.load() != 0) endByTermination();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::abort();  // not reached
}

// Windows has no signal for a write to a pipe whose reader is gone: the write
// fails with an error already.
void brokenPipesFailWrites() {}

InterruptGuard::InterruptGuard(base::Context root) {
  {
    std::lock_guard lock(gMutex);
    gRoot = std::move(root);
  }
  gTerminatedBy = 0;
  if (!SetConsoleCtrlHandler(onStopRequest, TRUE)) {
    std::lock_guard lock(gMutex);
    gRoot.reset();
    return;
  }
  active_ = true;
}

InterruptGuard::~InterruptGuard() { release(); }

bool InterruptGuard::terminated() const { return gTerminatedBy.load() != 0; }

void InterruptGuard::release() {
  if (!active_) return;
  active_ = false;
  SetConsoleCtrlHandler(onStopRequest, FALSE);
  {
    std::lock_guard lock(gMutex);
    gRoot.reset();
  }
  if (gTerminatedBy.load() != 0) endByTermination();
}

// A handler, not the inherited "ignore Ctrl-C" flag (SetConsoleCtrlHandler
// with no function), which a child started meanwhile would take over.
struct InterruptsIgnored::Saved {};

InterruptsIgnored::InterruptsIgnored() : saved_(std::make_unique<Saved>()) {
  SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
}

InterruptsIgnored::~InterruptsIgnored() { SetConsoleCtrlHandler(ignoreInterrupt, FALSE); }

namespace {

// Turns echo off for its lifetime, never leaving a user typing blind: an
// interrupt cancels the read and the destructor restores the mode, a
// termination restores it before it ends the process. Line input and the
// console's own Ctrl-C handling stay on, so that an interrupt ends the read.
class EchoOff {
 public:
  explicit EchoOff(int fd) : console_(os::handleOf(fd)) {
    if (!GetConsoleMode(console_, &saved_)) {
      error_ = os::lastErrorNumber();
      return;
    }
    const DWORD mode = (saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                       ENABLE_PROCESSED_INPUT;
    gKeptMode = saved_;
    gKeptConsole = console_;
    if (!SetConsoleMode(console_, mode)) {
      error_ = os::lastErrorNumber();
      gKeptConsole = nullptr;
      return;
    }
    ok_ = true;
    // What was typed before the prompt is not the answer.
    FlushConsoleInputBuffer(console_);
  }
  ~EchoOff() {
    if (!ok_) return;
    gKeptConsole = nullptr;
    SetConsoleMode(console_, saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool ok() const { return ok_; }
  int error() const { return error_; }

 private:
  HANDLE console_;
  DWORD saved_ = 0;
  bool ok_ = false;
  int error_ = 0;
};

}  // namespace

base::Result<std::string> readLineNoEcho(const base::Context& ctx, int fd,
                                         const std::function<void()>& onEchoOff) {
  EchoOff echo(fd);
  if (!echo.ok()) return base::fail(base::errnoError("turn off echo", echo.error()));
  if (onEchoOff) onEchoOff();
  return unechoedLine(ctx, fd);
}

}  // namespace varnu::platform
