// The child-process runner of the end-to-end tests: fork and exec with an
// argument vector, output captured by a reader thread, stdin from /dev/null,
// a file, a pipe or a real pseudo-terminal.
#include "support/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/writer.h"

namespace varnu::testing {

namespace {

using Clock = std::chrono::steady_clock;

// How long wait() still collects output after the child ended (a grandchild
// may hold the pipes open).
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

// Leaves -1 behind, so closing the same variable twice does nothing; a repeated close could
// otherwise hit an unrelated descriptor that has since been given the same number.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The path execve needs: `name` itself when it has a slash, else its place on PATH.
std::string resolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that an empty last entry is still visited: for "/bin:" (size 5) the first
  // pass ends at 4, start becomes 5, and the second pass yields an empty entry, which stands for
  // the current folder. For "/bin" start becomes 5 with size 4 and the loop ends.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // Not found on PATH: the bare name goes on to execve, so a failure shows as a message on the
  // child's standard error and exit code 127, not as an exception here.
  return name;
}

// Runs between fork and execve, where a lock such as the allocator's may be held by a thread that
// does not exist in the child. Hence plain write calls, with no strings built and no streams.
void writeStderrInChild(const char* a, const char* b) {
  (void)!::write(2, a, std::strlen(a));
  (void)!::write(2, b, std::strlen(b));
  (void)!::write(2, "\n", 1);
}

// An unset variable and an empty one give the same result, which underWine() relies on.
std::string environmentValue(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

constexpr const char* kWine = "/usr/lib/wine/wine64";

// What the child runs when it is a Windows program (`exe`): Wine starts the
// shim, which sets the folders Wine takes from its prefix from the variables
// added here, then starts the program with the same arguments.
void runUnderWine(const std::string& exe, std::string& program, std::vector<std::string>& args,
                  std::map<std::string, std::string>& env) {
  // The shim becomes Wine's first argument and the caller's arguments follow: {"ask", "hi"} turns
  // into wine64, shim, "ask", "hi". The program itself travels in VARNU_TEST_VARNU_EXE, not in the
  // argument list.
  args.insert(args.begin(), environmentValue("VARNU_TEST_WINE_SHIM"));
  program = kWine;
  // Looks in the child's environment, not in the test's own. An empty XDG value counts as unset:
  // with HOME=/tmp/h and no XDG_CONFIG_HOME the configuration folder is /tmp/h/.config.
  auto folder = [&env](const char* xdg, const char* underHome) -> std::string {
    if (auto it = env.find(xdg); it != env.end() && !it->second.empty()) return it->second;
    if (auto it = env.find("HOME"); it != env.end()) return it->second + underHome;
    return "";
  };
  env["VARNU_TEST_APPDATA"] = folder("XDG_CONFIG_HOME", "/.config");
  env["VARNU_TEST_LOCALAPPDATA"] = folder("XDG_DATA_HOME", "/.local/share");
  env["VARNU_TEST_VARNU_EXE"] = exe;
  // Copied from the test's environment because the child gets just the variables in `env` and
  // inherits nothing.
  env["WINEPREFIX"] = environmentValue("WINEPREFIX");
  env["WINEDEBUG"] = "-all";
}

}  // namespace

// State shared by the calling thread and the reader thread. `mu` guards the captured text and the
// three open flags, and `changed` is notified when they change; the other fields are not locked.
// The reader keeps a reference to this object, so it lives behind a unique_ptr and stays in place
// when the VarnuProcess is moved.
struct VarnuProcess::Impl {
  pid_t pid = -1;
  StdinMode mode = StdinMode::kNull;
  bool windowsVarnu = false;  // Wine runs varnu.exe, which no Unix signal reaches
  int stdinFd = -1;    // pipe write end or pty master; where type() writes
  int outFd = -1;      // read ends of the output pipes
  int errFd = -1;
  int ptyFd = -1;      // the pty master, read by the reader thread too
  int wakeRead = -1;   // tells the reader thread to stop
  int wakeWrite = -1;
  // Counted from start(), so time spent in the waitFor calls uses up the same allowance that
  // wait() enforces.
  Clock::time_point deadline;

  std::thread reader;
  mutable std::mutex mu;
  std::condition_variable changed;
  std::string out, err, pty;
  bool outOpen = true, errOpen = true, ptyOpen = true;

  // Set once the child is reaped. From then on its pid may belong to another process, so it must
  // not be signalled or waited for.
  bool finished = false;
  RunResult result;

  // The order matters: the child is killed and reaped first, then the reader is joined, and the
  // pty master is closed last because the reader polls it until it has stopped.
  ~Impl() {
    if (pid > 0 && !finished) {
      ::kill(pid, SIGKILL);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    stopReader();
    closeFd(stdinFd);
    closeFd(ptyFd);
  }

  // May run twice, from wait() and again from the destructor: the joined thread is no longer
  // joinable and the descriptors are already -1. Descriptors are closed after the join, as the
  // reader would otherwise poll closed or reused numbers. The pty master stays open for
  // terminalEchoes().
  void stopReader() {
    if (reader.joinable()) {
      char c = 'x';
      (void)!::write(wakeWrite, &c, 1);
      reader.join();
    }
    closeFd(outFd);
    closeFd(errFd);
    closeFd(wakeRead);
    closeFd(wakeWrite);
  }

  void readLoop() {
    char buf[65536];
    for (;;) {
      pollfd fds[4];
      int n = 0;
      // An index of -1 marks a stream left out of this round; pump() skips it.
      int outIdx = -1, errIdx = -1, ptyIdx = -1;
      fds[n++] = {wakeRead, POLLIN, 0};
      {
        // The lock covers just the look at the flags. Holding it across poll, which has no
        // timeout, would block the callers that read the output.
        std::lock_guard lock(mu);
        if (outOpen) { outIdx = n; fds[n++] = {outFd, POLLIN, 0}; }
        if (errOpen) { errIdx = n; fds[n++] = {errFd, POLLIN, 0}; }
        // ptyOpen starts out true in every stdin mode, so the descriptor has to be checked as
        // well.
        if (ptyFd >= 0 && ptyOpen) { ptyIdx = n; fds[n++] = {ptyFd, POLLIN, 0}; }
      }
      if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) {
        // Stop requested: take what is already buffered, then leave.
        drainReady(outIdx >= 0, errIdx >= 0, ptyIdx >= 0);
        return;
      }
      auto pump = [&](int idx, int fd, std::string& into, bool& open) {
        // Any event leads to a read, not just POLLIN: a closed pipe may report POLLHUP alone, and
        // the read is what turns that into the end of the stream.
        if (idx < 0 || fds[idx].revents == 0) return;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) return;
        std::lock_guard lock(mu);
        if (r > 0) {
          into.append(buf, static_cast<size_t>(r));
        } else {
          // End of a pipe; on the pty master, EIO once no slave is open.
          open = false;
        }
        changed.notify_all();
      };
      pump(outIdx, outFd, out, outOpen);
      pump(errIdx, errFd, err, errOpen);
      pump(ptyIdx, ptyFd, pty, ptyOpen);
    }
  }

  // The flags say which streams were still open in the last round. Polling with a zero timeout
  // stops at an empty buffer, where a plain read would block for as long as a grandchild holds the
  // write end.
  void drainReady(bool o, bool e, bool p) {
    char buf[65536];
    auto drain = [&](int fd, std::string& into) {
      for (;;) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 0) <= 0) return;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) return;
        std::lock_guard lock(mu);
        into.append(buf, static_cast<size_t>(r));
      }
    };
    if (o) drain(outFd, out);
    if (e) drain(errFd, err);
    if (p) drain(ptyFd, pty);
    std::lock_guard lock(mu);
    changed.notify_all();
  }

  // The wait also ends when both output pipes are closed, since no more text can come from them.
  // The predicate is then true without a match, so the text is searched once more to tell the two
  // cases apart.
  bool waitFor(const std::string& (*pick)(const Impl&), std::string_view text, int timeoutMs) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      return pick(*this).find(text) != std::string::npos || (!outOpen && !errOpen);
    }) && pick(*this).find(text) != std::string::npos;
  }
};

// Whatever needs memory or can throw is prepared before the fork. After it the parent closes the
// child's ends, starts the reader and only then writes the initial input.
VarnuProcess VarnuProcess::start(const RunOptions& options) {
  auto impl = std::make_unique<Impl>();
  Impl& p = *impl;
  p.mode = options.stdinMode;
  p.deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);

  std::string program = options.binary.empty() ? varnuBinary() : options.binary;
  std::vector<std::string> args = options.args;
  std::map<std::string, std::string> env = options.env;
  // Under Wine a test may still run a native helper: a binary such as "/bin/sh" does not end in
  // ".exe" and is started directly.
  const bool windowsVarnu =
      underWine() && (options.binary.empty() || options.binary.ends_with(".exe"));
  if (windowsVarnu) {
    // Wine gives its programs a console of its own, no Unix terminal.
    if (options.stdinMode == StdinMode::kPty) {
      throw std::runtime_error(
          "runner: varnu.exe under Wine has no pseudo-terminal; skip the test with "
          "SKIP_UNDER_WINE");
    }
    runUnderWine(options.binary.empty() ? environmentValue("VARNU_TEST_WINDOWS_VARNU")
                                        : options.binary,
                 program, args, env);
    p.windowsVarnu = true;
  }
  program = resolveProgram(program);
  // The stores own the text that argv and envp point into. Pointers are taken once a store is
  // complete, because a growing vector moves its strings and would leave earlier pointers
  // dangling. The child cannot build these lists itself, as it must not allocate.
  std::vector<std::string> argStore;
  argStore.push_back(program);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2], wake[2];
  // Close-on-exec keeps these ends out of other programs the test process starts; a stray copy of
  // a write end would hold back the end of output. The copies dup2 makes on 0, 1 and 2 do not
  // carry the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("runner: pipe2 failed");
  }
  p.outFd = outPipe[0];
  if (options.stdoutReaderGone) {
    closeFd(p.outFd);
    // Marks the stream as ended, so the reader does not poll it and the waits depend on standard
    // error alone.
    p.outOpen = false;
  }
  p.errFd = errPipe[0];
  p.wakeRead = wake[0];
  p.wakeWrite = wake[1];

  int childStdin = -1;
  switch (options.stdinMode) {
    case StdinMode::kNull:
      childStdin = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
    case StdinMode::kFile: {
      std::string path = (std::filesystem::temp_directory_path() / "varnu-stdin-XXXXXX").string();
      // Replaces the X's in `path` in place. The file is reopened read-only so that the child
      // starts at offset 0, and it can be unlinked at once because the open descriptor keeps its
      // contents alive.
      int fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("runner: mkostemp failed");
      if (!base::writeAll(fd, options.stdinText)) throw std::runtime_error("runner: write stdin file");
      ::close(fd);
      childStdin = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ::unlink(path.c_str());
      break;
    }
    case StdinMode::kPipe: {
      int in[2];
      if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("runner: pipe2 failed");
      childStdin = in[0];
      p.stdinFd = in[1];
      break;
    }
    case StdinMode::kPty: {
      // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal,
      // here and when the slave is opened below.
      int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("runner: no pseudo-terminal");
      }
      char name[128];
      if (::ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("runner: ptsname");
      childStdin = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
      // A fixed size of 24 rows by 80 columns, so that output laid out by width does not depend on
      // where the tests run.
      winsize ws{24, 80, 0, 0};
      ::ioctl(childStdin, TIOCSWINSZ, &ws);
      p.ptyFd = master;
      // A second descriptor for the same master lets wait() close the writing side while ptyFd
      // stays usable until the destructor.
      p.stdinFd = ::fcntl(master, F_DUPFD_CLOEXEC, 0);
      break;
    }
  }
  if (childStdin < 0) throw std::runtime_error("runner: cannot open standard input");

  const bool pty = options.stdinMode == StdinMode::kPty;
  const bool ptyOutput = options.ptyOutput;
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("runner: fork failed");
  if (pid == 0) {
    // In the child: only async-signal-safe calls until execve.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Ignored signals stay ignored across execve, and so does the blocked mask reset below;
    // without this the child would depend on the test process's settings. The calls for SIGKILL
    // and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (pty) {
      ::setsid();
      // Only a session leader without a controlling terminal can take one, so setsid has to come
      // first.
      if (::ioctl(childStdin, TIOCSCTTY, 0) != 0) {
        writeStderrInChild("runner: TIOCSCTTY failed", "");
        ::_exit(127);
      }
    }
    // ptyOutput has no effect without kPty. When it applies, no one holds the pipes' write ends
    // after the child's setup, so out and err end empty and the text arrives in ptyOut.
    const int childOut = pty && ptyOutput ? childStdin : outPipe[1];
    const int childErr = pty && ptyOutput ? childStdin : errPipe[1];
    if (::dup2(childStdin, 0) < 0 || ::dup2(childOut, 1) < 0 || ::dup2(childErr, 2) < 0) {
      ::_exit(127);
    }
    // Nothing but 0, 1 and 2 reaches the program, whoever opened what.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      // For kernels that lack close_range: closes 3 to 4095 one by one.
      for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    }
    if (cwd && ::chdir(cwd) != 0) {
      writeStderrInChild("runner: cannot enter ", cwd);
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed, since it does not return on success. 127 is the shell's
    // code for a command that was not found.
    writeStderrInChild("runner: cannot run ", argv[0]);
    ::_exit(127);
  }
  p.pid = pid;
  ::close(childStdin);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The parent's copies of the write ends are closed by now; with one left open the reader would
  // never see the end of output.
  p.reader = std::thread([&p] { p.readLoop(); });

  VarnuProcess proc(std::move(impl));
  // The reader is already running, so a child that writes a lot while it reads cannot stall on a
  // full output pipe as this write waits for it. The pipe stays open for type() until
  // closeStdin().
  if (options.stdinMode == StdinMode::kPipe && !options.stdinText.empty()) {
    proc.type(options.stdinText);
  }
  return proc;
}

VarnuProcess::VarnuProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares the type.
VarnuProcess::VarnuProcess(VarnuProcess&&) noexcept = default;
VarnuProcess::~VarnuProcess() = default;

bool VarnuProcess::waitForStderr(std::string_view text, int timeoutMs) {
  return impl_->waitFor([](const Impl& i) -> const std::string& { return i.err; }, text, timeoutMs);
}

bool VarnuProcess::waitForStdout(std::string_view text, int timeoutMs) {
  return impl_->waitFor([](const Impl& i) -> const std::string& { return i.out; }, text, timeoutMs);
}

bool VarnuProcess::waitForScreen(std::string_view text, size_t count, int timeoutMs) {
  auto seen = [&](const std::string& screen) {
    size_t n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa". The count covers
    // the whole run, not just what came since the last call.
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) {
      ++n;
    }
    return n >= count;
  };
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return seen(impl_->pty) || !impl_->ptyOpen;
  }) && seen(impl_->pty);
}

void VarnuProcess::type(std::string_view text) {
  // Nothing to write to: kNull and kFile never set the descriptor, and closeStdin() on a pipe or
  // wait() has closed it.
  if (impl_->stdinFd < 0) return;
  (void)base::writeAll(impl_->stdinFd, text);
}

void VarnuProcess::closeStdin() {
  if (impl_->mode == StdinMode::kPty) {
    // Closing the master would hang the terminal up; type the end-of-file
    // character instead (it ends input when typed at the start of a line).
    type("\x04");
    return;
  }
  closeFd(impl_->stdinFd);
}

// Signals reach Wine's own process, not varnu.exe: a test that sends them
// skips under Wine.
void VarnuProcess::interrupt() {
  if (impl_->windowsVarnu) ADD_FAILURE() << "runner: no interrupt reaches varnu.exe under Wine";
  if (!impl_->finished) ::kill(impl_->pid, SIGINT);
}

void VarnuProcess::signal(int number) {
  if (impl_->windowsVarnu) ADD_FAILURE() << "runner: no signal reaches varnu.exe under Wine";
  if (impl_->finished || ::kill(impl_->pid, number) != 0) return;
  // Returns once the child has taken the signal (it is no longer pending), so
  // a test that goes on to release a held step knows the handler ran first.
  const uint64_t bit = uint64_t{1} << (number - 1);
  // At most 3000 looks with 10 ms between them, about 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    std::ifstream status("/proc/" + std::to_string(impl_->pid) + "/status");
    bool pending = false, read = false;
    for (std::string line; std::getline(status, line);) {
      // ShdPnd holds signals sent to the whole process, as kill does, and SigPnd those of the main
      // thread. Both labels are seven characters long, which is where substr(7) starts the
      // hexadecimal mask.
      if (line.starts_with("ShdPnd:") || line.starts_with("SigPnd:")) {
        read = true;
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!read || !pending) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool VarnuProcess::terminalEchoes() const {
  // On the master side the terminal modes are the slave's, the child's.
  termios t {};
  if (impl_->ptyFd < 0 || ::tcgetattr(impl_->ptyFd, &t) != 0) {
    ADD_FAILURE() << "runner: no terminal modes to read";
    return false;
  }
  return (t.c_lflag & ECHO) != 0;
}

bool VarnuProcess::waitForEchoOff(int timeoutMs) {
  // The terminal modes change without a word on any output: look again
  // until they do.
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (terminalEchoes()) {
    siginfo_t ended{};
    // WNOWAIT leaves an ended child unreaped, so wait() can still collect its status. With WNOHANG
    // si_pid stays 0 while the child runs.
    if (::waitid(P_PID, static_cast<id_t>(impl_->pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0 || Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int VarnuProcess::pid() const { return impl_->pid; }

std::string VarnuProcess::out() const {
  std::lock_guard lock(impl_->mu);
  return impl_->out;
}

std::string VarnuProcess::err() const {
  std::lock_guard lock(impl_->mu);
  return impl_->err;
}

std::string VarnuProcess::ptyOut() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pty;
}

// Polls for the child every 5 ms instead of blocking, so that it can enforce the deadline. The
// result is kept, and a later call returns it again.
RunResult VarnuProcess::wait() {
  Impl& p = *impl_;
  if (p.finished) return p.result;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) break;
    if (r < 0 && errno != EINTR) break;
    if (Clock::now() >= p.deadline) {
      p.result.timedOut = true;
      ::kill(p.pid, SIGKILL);
      // SIGKILL cannot be caught, so a blocking wait is enough here. A child ended this way
      // reports timedOut, signal 9 and exit code -1.
      while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  p.finished = true;
  if (WIFEXITED(status)) {
    p.result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    p.result.signal = WTERMSIG(status);
  }
  {
    std::unique_lock lock(p.mu);
    // Usually returns at once, as the pipes close with the child. The terminal is not waited for;
    // stopReader() picks up what it still has buffered.
    p.changed.wait_for(lock, kDrainAfterExit, [&p] { return !p.outOpen && !p.errOpen; });
  }
  // Must precede the copies below: once the reader is joined nothing is appended any more.
  p.stopReader();
  closeFd(p.stdinFd);
  std::lock_guard lock(p.mu);
  p.result.out = p.out;
  p.result.err = p.err;
  p.result.ptyOut = p.pty;
  return p.result;
}

RunResult runVarnu(const RunOptions& options) {
  VarnuProcess p = VarnuProcess::start(options);
  // Without this a child that reads to the end of its input would run until the deadline.
  if (options.stdinMode == StdinMode::kPipe) p.closeStdin();
  return p.wait();
}

std::string varnuBinary() { return VARNU_BINARY; }

bool underWine() { return !environmentValue("VARNU_TEST_WINDOWS_VARNU").empty(); }

std::string shownPath(const std::string& path) { return underWine() ? "Z:" + path : path; }

}  // namespace varnu::testing
