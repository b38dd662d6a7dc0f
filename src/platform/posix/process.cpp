// Child processes over posix_spawn (vfork-like, safe in a threaded parent),
// watched through a pidfd so that one poll waits for output, exit,
// cancellation and the deadline at once.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "platform/fd.h"
#include "platform/process_rules.h"

extern char** environ;

namespace varnu::platform {

namespace {

using Clock = std::chrono::steady_clock;

class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnAttributes() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

base::Result<UniqueFd> openDevNull(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return base::fail(base::errnoError("open /dev/null", errno));
  return UniqueFd(fd);
}

base::Status makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return base::fail(base::errnoError("pipe", errno));
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  return {};
}

// One captured output stream of the child.
struct Capture {
  UniqueFd fd;
  std::string* into = nullptr;
  size_t limit = 0;
  bool* overflow = nullptr;
};

// write(2) that reports EPIPE instead of raising SIGPIPE: the signal is
// blocked for this thread during the write and a pending one is consumed.
ssize_t writeWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t w = ::write(fd, bytes.data(), bytes.size());
  int saved = errno;
  if (w < 0 && saved == EPIPE && !alreadyPending) {
    timespec zero{0, 0};
    while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// A started child: its pid and the pidfd that watches it. Until the child has
// been reaped, the destructor kills its process group (the child leads one)
// and reaps it, so that no way out of runProcess leaves a child running or a
// zombie behind.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, bool leadsGroup) : pid_(pid), leadsGroup_(leadsGroup) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        leadsGroup_(other.leadsGroup_),
        pidfd_(std::move(other.pidfd_)),
        reaped_(other.reaped_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ <= 0 || reaped_) return;
    killGroup();
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Opens the pidfd; the errno of the failure otherwise.
  int watch() {
    pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    return pidfd_.valid() ? 0 : errno;
  }
  int pidfd() const { return pidfd_.get(); }
  bool reaped() const { return reaped_; }

  // Reaps the child, which the pidfd reported as ended. False with errno set
  // when waitid failed.
  bool reap(siginfo_t& info) {
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) return false;
    reaped_ = true;
    return true;
  }

  // Kills the whole group: the child while it runs, and what it left behind
  // (a grandchild may hold the output pipes after the child ended).
  void killGroup() const {
    // A child in our own group is killed alone: the group is ours too.
    if (leadsGroup_) ::kill(-pid_, SIGKILL);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_ = -1;
  bool leadsGroup_ = true;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// What the child gets besides its program, arguments and environment: its
// standard descriptors (when it does not take over our console), its working
// folder, default signal dispositions, an empty signal mask, and its own
// process group (again unless it takes over the console).
struct ChildSetup {
  int in = -1, out = -1, err = -1;
  const ProcessOptions& options;
};

// Starts `program` (a path) with posix_spawn; the errno of a failure.
int spawnByName(const std::string& program, const ChildSetup& setup, char* const argv[],
                char* const envp[], pid_t& pid) {
  SpawnAttributes spawn;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(spawn.attr(), &all);
  ::posix_spawnattr_setsigmask(spawn.attr(), &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (!setup.options.inheritConsole) {
    // Its own group, so that a kill reaches what it starts in turn.
    ::posix_spawnattr_setpgroup(spawn.attr(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawn_file_actions_adddup2(spawn.actions(), setup.in, 0);
    ::posix_spawn_file_actions_adddup2(spawn.actions(), setup.out, 1);
    ::posix_spawn_file_actions_adddup2(spawn.actions(), setup.err, 2);
  }
  ::posix_spawnattr_setflags(spawn.attr(), flags);
  if (setup.options.dirFd >= 0) {
    ::posix_spawn_file_actions_addfchdir_np(spawn.actions(), setup.options.dirFd);
  } else if (!setup.options.dir.empty()) {
    ::posix_spawn_file_actions_addchdir_np(spawn.actions(), setup.options.dir.c_str());
  }
  // Everything of ours is O_CLOEXEC already; this also covers descriptors that
  // libraries opened without it.
  ::posix_spawn_file_actions_addclosefrom_np(spawn.actions(), 3);
  return ::posix_spawn(&pid, program.c_str(), spawn.actions(), spawn.attr(), argv, envp);
}

// Starts the program open as `file` with fexecve, so that what runs is the
// very file the caller checked, whatever its path names meanwhile (posix_spawn
// only takes a path). The same set-up as spawnByName; the errno of a failure,
// also of one in the child before the program ran.
int startFromFile(int file, const ChildSetup& setup, char* const argv[], char* const envp[],
                  pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  const bool ownGroup = !setup.options.inheritConsole;
  const char* dir = setup.options.dir.empty() ? nullptr : setup.options.dir.c_str();
  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    // In the child of a threaded parent: only async-signal-safe calls.
    auto fail = [&](int err) {
      ssize_t n = ::write(reportWrite.get(), &err, sizeof err);
      (void)n;
      ::_exit(127);
    };
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (ownGroup && ::setpgid(0, 0) != 0) fail(errno);
    if (ownGroup && (::dup2(setup.in, 0) < 0 || ::dup2(setup.out, 1) < 0 ||
                     ::dup2(setup.err, 2) < 0)) {
      fail(errno);
    }
    if (setup.options.dirFd >= 0 && ::fchdir(setup.options.dirFd) != 0) fail(errno);
    if (setup.options.dirFd < 0 && dir && ::chdir(dir) != 0) fail(errno);
    // Close-on-exec for every other descriptor (closing them would close
    // `file` before the program is read from it).
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::fexecve(file, argv, envp);  // execveat(file, "", AT_EMPTY_PATH) on Linux
    fail(errno);
  }
  reportWrite.reset();
  int childErr = 0;
  ssize_t got;
  while ((got = ::read(reportRead.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof childErr)) {
    // The child ended before running the program: reap it here.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return childErr;
  }
  return 0;
}

}  // namespace

void killThisProcess() {
  ::raise(SIGKILL);
  // SIGKILL cannot be caught or blocked; this is never reached.
  std::abort();
}

base::Result<std::string> lookPath(const std::string& name) {
  if (name.empty()) return base::fail("empty program name", base::ErrorKind::kNotFound);
  if (name.find('/') != std::string::npos) return name;
  const char* path = ::getenv("PATH");
  auto found = searchPath(path ? path : "", ':', ".", [&name](const std::string& dir) {
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return std::optional<std::string>(std::move(candidate));
    }
    return std::optional<std::string>();
  });
  if (!found) return base::fail(notOnSearchPath(name, "$PATH"));
  return std::move(*found);
}

base::Result<ProcessResult> runProcess(const base::Context& ctx, const ProcessOptions& options) {
  VARNU_CHECK(checkProcessOptions(ctx, options));
  // A program given as an open file is started from that file, never found
  // again by its name.
  std::string program =
      options.programFile >= 0 ? options.argv[0] : VARNU_TRY(lookPath(options.argv[0]));

  std::vector<char*> argv;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> ours;
  if (!options.env) {
    for (char** e = environ; e && *e; ++e) ours.emplace_back(*e);
  }
  const std::vector<std::string> env = childEnvironment(options, ours, EnvNames::kPosix);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ProcessResult result;
  UniqueFd childIn, parentIn, childOut, childErr;
  if (options.inheritConsole) {
    // Descriptors 0-2 pass to the child as they are; nothing is captured.
  } else if (options.stdinBytes.empty()) {
    childIn = VARNU_TRY(openDevNull(O_RDONLY));
  } else {
    VARNU_CHECK(makePipe(childIn, parentIn));
    // Writes must never block: the child may not read its input at all.
    ::fcntl(parentIn.get(), F_SETFL, O_NONBLOCK);
  }
  Capture outCap{UniqueFd(), &result.out, options.stdoutLimit, &result.stdoutOverflow};
  Capture errCap{UniqueFd(), &result.err, options.stderrLimit, &result.stderrOverflow};
  auto prepare = [](OutputMode mode, Capture& cap, UniqueFd& childEnd) -> base::Status {
    if (mode == OutputMode::kDiscard) {
      childEnd = VARNU_TRY(openDevNull(O_WRONLY));
      return {};
    }
    return makePipe(cap.fd, childEnd);
  };
  if (!options.inheritConsole) {
    VARNU_CHECK(prepare(options.stdoutMode, outCap, childOut));
    if (options.stderrMode == OutputMode::kMerge && childOut.valid()) {
      int same = ::fcntl(childOut.get(), F_DUPFD_CLOEXEC, 3);
      if (same < 0) return base::fail(base::errnoError("dup", errno));
      childErr = UniqueFd(same);
    } else {
      VARNU_CHECK(prepare(options.stderrMode, errCap, childErr));
    }
  }

  const ChildSetup setup{childIn.get(), childOut.get(), childErr.get(), options};
  pid_t pid = -1;
  int rc = options.programFile >= 0
               ? startFromFile(options.programFile, setup, argv.data(), envp.data(), pid)
               : spawnByName(program, setup, argv.data(), envp.data(), pid);
  childIn.reset();
  childOut.reset();
  childErr.reset();
  if (rc != 0) return base::fail(base::errnoError("start " + base::quote(program), rc));

  ChildProcess child(pid, !options.inheritConsole);
  if (int err = child.watch(); err != 0) {
    return base::fail(base::errnoError("watch child process", err));
  }

  std::string_view pendingIn = options.stdinBytes;
  bool exited = false;
  std::optional<Clock::time_point> drainUntil;
  const int doneFd = ctx.doneFd();
  char buf[65536];

  while (parentIn.valid() || outCap.fd.valid() || errCap.fd.valid() || !exited) {
    if (auto e = ctx.err()) {
      child.killGroup();
      return base::fail(*e);
    }
    pollfd fds[5];
    int n = 0;
    int inIdx = -1, outIdx = -1, errIdx = -1, pidIdx = -1;
    fds[n++] = {doneFd, POLLIN, 0};
    if (parentIn.valid()) { inIdx = n; fds[n++] = {parentIn.get(), POLLOUT, 0}; }
    if (outCap.fd.valid()) { outIdx = n; fds[n++] = {outCap.fd.get(), POLLIN, 0}; }
    if (errCap.fd.valid()) { errIdx = n; fds[n++] = {errCap.fd.get(), POLLIN, 0}; }
    if (!exited) { pidIdx = n; fds[n++] = {child.pidfd(), POLLIN, 0}; }

    const std::optional<int> timeout = childWaitMillis(ctx, drainUntil);
    if (!timeout) break;  // stop reading; the exit status is known
    int ready = ::poll(fds, static_cast<nfds_t>(n), *timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errnoError("poll", errno));
    }
    if (ready == 0) continue;

    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = writeWithoutSigpipe(parentIn.get(), pendingIn);
      if (w > 0) pendingIn.remove_prefix(static_cast<size_t>(w));
      // EPIPE (the child closed its input) and a full write both end the input.
      if ((w < 0 && errno != EINTR && errno != EAGAIN) || pendingIn.empty()) parentIn.reset();
    }
    bool overflowKill = false;
    for (auto [idx, cap] : {std::pair{outIdx, &outCap}, std::pair{errIdx, &errCap}}) {
      if (idx < 0 || fds[idx].revents == 0) continue;
      ssize_t r = ::read(cap->fd.get(), buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        cap->fd.reset();
        continue;
      }
      if (keepWithinLimit(*cap->into, cap->limit, std::string_view(buf, static_cast<size_t>(r)))) {
        *cap->overflow = true;
        if (options.killOnOverflow) overflowKill = true;
      }
    }
    if (overflowKill) {
      result.killed = !exited;
      child.killGroup();
      return result;
    }
    if (pidIdx >= 0 && fds[pidIdx].revents) {
      siginfo_t info{};
      if (child.reap(info)) {
        exited = true;
        if (info.si_code == CLD_EXITED) {
          result.exitCode = info.si_status;
        } else {
          result.signal = info.si_status;
        }
        drainUntil = Clock::now() + options.drainAfterExit;
        // Input nobody reads any more is dropped.
        parentIn.reset();
      } else if (errno != EINTR) {
        return base::fail(base::errnoError("wait for child process", errno));
      }
    }
  }
  return result;
}

}  // namespace varnu::platform
