// Process: one child program run to its end under a context.
//
//   ProcessOptions o;
//   o.argv = {"git", "--no-optional-locks", "status", "-z"};
//   o.dirFd = root.fd();                          // or o.dir = "/some/path"
//   o.extraEnv = {"GIT_NO_LAZY_FETCH=1"};         // appended to our environment
//   o.stderrMode = OutputMode::kDiscard;
//   o.stdoutLimit = 524288;                        // more kills the child
//   ProcessResult r = VARNU_TRY(runProcess(ctx.withTimeout(8s), o));
//   if (r.stdoutOverflow) ...; if (r.exitCode != 0) ...
//
// The child gets an argument vector (never a shell), standard input from the
// given bytes or empty, descriptors 0-2 only, default signal dispositions, an
// empty signal mask and its own process group. VARNU_TOKEN is taken out of
// its environment in every case (inherited, explicit or extra): the Studio
// token is never handed to git, docker or an interpreter. The one exception is
// a child that takes over our console (`inheritConsole`): it runs in our
// stead, so it keeps our descriptors 0-2, our process group (console
// interrupts reach it) and our whole environment. When the context ends the whole
// group is killed and the context's error is returned. After the child exits,
// its pipes are read for at most `drainAfterExit` (a grandchild may hold them).
// On Windows the group is a job object, which also ends what the child left
// running once runProcess returns, and a child gets a console of its own
// without a window (one that takes over ours shares it and has no job).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

enum class OutputMode {
  kCapture,  // collected into the result, up to the limit
  kDiscard,  // connected to /dev/null
  kMerge,    // standard error only: the same pipe as standard output, so both
             // arrive in one capture in the order they were written
};

struct ProcessOptions {
  // argv[0] is the program; a name without a slash is looked up on PATH.
  std::vector<std::string> argv;
  // The working folder: an open directory (preferred), a path, or ours.
  int dirFd = -1;
  std::string dir;
  // The child's whole environment ("NAME=value"); absent: ours. `extraEnv` is
  // appended either way.
  std::optional<std::vector<std::string>> env;
  std::vector<std::string> extraEnv;
  // Names (compared ignoring case) taken out of the inherited or explicit
  // environment, so that only what `extraEnv` or the arguments say is in force.
  std::vector<std::string> dropEnv;
  // Written to standard input, which is then closed; empty: /dev/null.
  std::string stdinBytes;
  OutputMode stdoutMode = OutputMode::kCapture;
  OutputMode stderrMode = OutputMode::kCapture;
  // Captured bytes beyond a limit are not kept. With killOnOverflow the child
  // is killed as soon as more than the limit arrived on that stream.
  size_t stdoutLimit = static_cast<size_t>(-1);
  size_t stderrLimit = static_cast<size_t>(-1);
  bool killOnOverflow = true;
  std::chrono::milliseconds drainAfterExit{2000};
  // The child runs in our stead: standard input, output and error are ours
  // (stdinBytes and the output modes are not used), it stays in our process
  // group, and its environment is ours unchanged (VARNU_TOKEN included).
  bool inheritConsole = false;
  // An open file (read-only is enough) to start as the program instead of
  // the file argv[0] names: the program that runs is the one the caller
  // checked through this descriptor, even if its path names another file by
  // then. argv[0] is then only the name the program is given.
  int programFile = -1;
};

struct ProcessResult {
  int exitCode = -1;   // -1 when ended by a signal
  int signal = 0;      // the signal that ended it (never on Windows)
  std::string out;     // at most stdoutLimit bytes
  std::string err;     // at most stderrLimit bytes
  bool stdoutOverflow = false;  // more than the limit arrived
  bool stderrOverflow = false;
  bool killed = false;          // we killed it (overflow)
  bool success() const { return exitCode == 0; }
};

// Runs the child to its end. Fails when it cannot be started or when `ctx`
// ended first (then with the context's error, after killing and reaping it).
base::Result<ProcessResult> runProcess(const base::Context& ctx, const ProcessOptions& options);

// Ends this process at once with SIGKILL, as a crash would: no clean-up,
// no exit handlers (crash tests stop the program at chosen steps with it).
// On Windows: TerminateProcess with the status 9.
[[noreturn]] void killThisProcess();

// The path of an executable named `name` on PATH (a name with a slash is
// returned as it is); kNotFound when there is none. On Windows a backslash
// counts as a slash, a name without an extension is tried with each of
// PATHEXT's, and an empty PATH entry is skipped, not the current folder.
base::Result<std::string> lookPath(const std::string& name);

}  // namespace varnu::platform
