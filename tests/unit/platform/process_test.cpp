// Child processes with real /bin/sh scripts (only the tests use a shell):
// capture, caps with kill, deadline, cancellation, environment, stdin, folders.
// POSIX only but for the last: on Windows the same behaviours are tested with
// a child of the test program itself (windows/process_windows_test.cpp).
#include "platform/process.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#endif

namespace varnu::platform {
namespace {

#ifndef _WIN32

using namespace std::chrono_literals;

// The script's last argument, "sh", becomes its $0. The test's own text goes in as one argument
// after -c, so the shell parses it and its quoting is the test's business.
ProcessOptions shell(const std::string& script) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script, "sh"};
  return o;
}

// Running, not a zombie waiting for a reaper.
bool processAlive(pid_t pid) {
  // The stat line reads like "812 (sleep) Z 1 ...". The name in parentheses may itself hold spaces
  // or a ')', so the search runs from the right: here the last ')' is at 10 and the state letter
  // two further, at 12. An empty text or one cut short counts as not alive.
  std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return !stat.empty() && close != std::string::npos && close + 2 < stat.size() &&
         stat[close + 2] != 'Z';
}

TEST(Process, CapturesOutputErrorAndExitStatusSeparately) {
  auto r = runProcess(base::Context::background(),
                      shell("printf 'out\\0put'; printf err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().message();
  // The length is given because a plain C string would stop at the NUL: 3 + 1 + 3 = 7 bytes.
  EXPECT_EQ(r->out, std::string("out\0put", 7));
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_FALSE(r->success());
  EXPECT_FALSE(r->killed);
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
  auto r = runProcess(base::Context::background(), shell("kill -TERM $$"));
  ASSERT_TRUE(r);
  // A child ended by a signal has no exit status, so exitCode is -1 and the signal number stands
  // in its own field.
  EXPECT_EQ(r->exitCode, -1);
  EXPECT_EQ(r->signal, SIGTERM);
}

TEST(Process, StdinBytesAreWrittenAndEmptyStdinIsAtItsEnd) {
  std::string big(300000, 'x');  // more than a pipe holds
  auto o = shell("wc -c");
  o.stdinBytes = big;
  // With input larger than the pipe, the bytes can go in only while wc is reading, so writing must
  // go on alongside the running child.
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::stol(r->out), 300000);

  // cat returns only at the end of its input. Were the child given the test program's own standard
  // input, this could wait at a terminal or copy stray bytes before "end".
  auto empty = runProcess(base::Context::background(), shell("cat; echo end"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->out, "end\n");
}

TEST(Process, InputThatTheChildNeverReadsDoesNotHangOrRaiseSigpipe) {
  // The shell closes its standard input, so the 1 MiB meets a pipe without a reader. Writing there
  // raises SIGPIPE, which by default would end the test program itself.
  auto o = shell("exec 0<&-; echo closed");
  o.stdinBytes = std::string(1 << 20, 'y');
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, "closed\n");
}

TEST(Process, OverflowOfTheCapKillsTheChild) {
  // The loop has no end, so this test returns only if the overflow kills the shell. Its pid is
  // printed first so that it lies within the captured head.
  auto o = shell("echo $$; while :; do echo 0123456789; done");
  o.stdoutLimit = 100000;
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stdoutOverflow);
  EXPECT_TRUE(r->killed);
  EXPECT_EQ(r->out.size(), 100000u);
  pid_t pid = std::stoi(r->out.substr(0, r->out.find('\n')));
  // Checked once without waiting: the child must be gone by the time runProcess returns.
  EXPECT_FALSE(processAlive(pid));
}

TEST(Process, ExactlyTheCapIsNotAnOverflowAndDiscardReadsNothing) {
  // 4096 bytes against a cap of 4096 is the boundary: one more would be an overflow. The 5000
  // bytes on standard error are discarded and leave err empty.
  auto o = shell("head -c 4096 /dev/zero; head -c 5000 /dev/zero >&2");
  o.stdoutLimit = 4096;
  o.stderrMode = OutputMode::kDiscard;
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->stdoutOverflow);
  EXPECT_EQ(r->out.size(), 4096u);
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->exitCode, 0);
}

TEST(Process, CapWithoutKillKeepsTheHeadAndWaitsForTheEnd) {
  auto o = shell("head -c 10000 /dev/zero; exit 4");
  o.stdoutLimit = 10;
  o.killOnOverflow = false;
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->stdoutOverflow);
  EXPECT_EQ(r->out.size(), 10u);
  // Status 4 comes from the script's last command, so the shell ran to its end although 9990 of
  // the 10000 bytes were beyond the cap.
  EXPECT_EQ(r->exitCode, 4);
}

TEST(Process, DeadlineKillsTheWholeGroupAndReturnsTheDeadlineError) {
  testing::TempDir dir;
  std::string pidFile = dir.path() + "/pid";
  // The grandchild holds the output pipe open too.
  auto o = shell("sleep 30 & echo $! > '" + pidFile + "'; sleep 30");
  // The 300 ms also leave the shell time to write the pid file, which is read below. The pid goes
  // through a file because an error result carries no output.
  auto ctx = base::Context::background().withTimeout(300ms);
  auto r = runProcess(ctx, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kDeadlineExceeded));
  pid_t grandchild = std::stoi(testing::readFile(pidFile));
  // The grandchild is not a child of this process, so nothing here can wait for it. Its end is
  // polled for up to 100 times 10 ms, about a second.
  for (int i = 0; i < 100 && processAlive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(processAlive(grandchild));
}

TEST(Process, CancellationKillsTheChild) {
  auto ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel();
  });
  auto r = runProcess(ctx, shell("sleep 30"));
  // The join comes before the assertions: a failed ASSERT returns from the test, and destroying a
  // thread that was not joined ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kCanceled));
}

TEST(Process, AlreadyEndedContextStartsNothing) {
  testing::TempDir dir;
  auto ctx = base::Context::background().withCancel();
  ctx.cancel();
  // The script would leave a file behind, so the missing file proves that it did not run.
  auto r = runProcess(ctx, shell("touch '" + dir.path() + "/ran'"));
  ASSERT_FALSE(r);
  EXPECT_NE(::access((dir.path() + "/ran").c_str(), F_OK), 0);
}

TEST(Process, ExitedChildWithLingeringGrandchildIsWaitedForBoundedly) {
  // The background sleep inherits the output pipe and keeps it open for 30 s after the shell has
  // ended. drainAfterExit bounds the wait for the pipe's end, and what was read until then is
  // still a success.
  auto o = shell("sleep 30 & echo done");
  o.drainAfterExit = 200ms;
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_EQ(r->exitCode, 0);
}

TEST(Process, EnvironmentIsExtendedOrReplaced) {
  ::setenv("VARNU_PROCESS_TEST", "inherited", 1);
  auto o = shell("echo \"$VARNU_PROCESS_TEST/$EXTRA\"");
  o.extraEnv = {"EXTRA=added"};
  auto r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "inherited/added\n");

  // A set env replaces the inherited variables, and extraEnv, still set from above, follows it.
  // The program runs without a shell, which could add variables of its own, such as PWD.
  o.env = std::vector<std::string>{"ONLY=1"};
  o.argv = {"/usr/bin/env"};
  r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "ONLY=1\nEXTRA=added\n");
  ::unsetenv("VARNU_PROCESS_TEST");
}

TEST(Process, WorkingFolderByDescriptorOrPath) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/marker", "here");
  int fd = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto o = shell("cat marker");
  // The descriptor stays the caller's: the test closes it after the run.
  o.dirFd = fd;
  auto r = runProcess(base::Context::background(), o);
  ::close(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "here");
  // With dirFd back at -1, the path in dir decides the folder.
  o.dirFd = -1;
  o.dir = dir.path();
  r = runProcess(base::Context::background(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "here");
}

TEST(Process, ChildSeesOnlyStandardDescriptorsDefaultSignalsAndNoMask) {
  // A descriptor of ours without O_CLOEXEC must not leak either.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  struct sigaction ignore {};
  // An ignored signal and a blocked one both pass through exec unless they are reset, so one of
  // each is set up here.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGUSR1, &ignore, &old);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  // Started by its name, or from an open file (the shell's descriptor is
  // close-on-exec like all of ours, so it does not show either).
  const int shellFile = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(shellFile, 0);
  // The results are collected first and examined after the mask, the handler and the descriptors
  // are restored, so that a failed check of a run leaves none of them changed for later tests.
  std::vector<base::Result<ProcessResult>> runs;
  for (int programFile : {-1, shellFile}) {
    ProcessOptions o = shell("ls /proc/self/fd; grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    o.programFile = programFile;
    runs.push_back(runProcess(base::Context::background(), o));
  }
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGUSR1, &old, nullptr);
  ::close(leaky);
  ::close(shellFile);
  for (const auto& r : runs) {
    ASSERT_TRUE(r) << r.error().message();
    // ls itself opens one descriptor for /proc/self/fd (3).
    EXPECT_EQ(r->out.substr(0, r->out.find("Sig")), "0\n1\n2\n3\n");
    EXPECT_NE(r->out.find("SigBlk:\t0000000000000000"), std::string::npos) << r->out;
    // Signals 32 and up belong to the C library, which keeps its own.
    size_t ign = r->out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // Eight characters of label and tab come before the 16 hex digits. Signal n is bit n - 1, so
    // the mask 0x7FFFFFFF covers signals 1 to 31.
    uint64_t ignored = std::stoull(r->out.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & 0x7FFFFFFFu, 0u) << r->out;
  }
}

// Every early return (the deadline, cancellation, a killing overflow) leaves
// the child reaped, not even a zombie, and its whole group killed.
TEST(Process, NoChildIsLeftAfterAnEarlyReturn) {
  struct Case {
    const char* name;
    bool cancel;
    // Zero means that the case sets no deadline.
    std::chrono::milliseconds timeout;
    bool overflow;
  };
  const Case cases[] = {
      {"deadline", false, 300ms, false},
      {"cancellation", true, 0ms, false},
      {"overflow", false, 0ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string pids = dir.path() + "/pids";
    // The file gets the shell's pid on its first line and the background sleep's on the second.
    // Then the shell either floods its output or waits for the sleep, so it does not end by itself
    // before the stop.
    auto o = shell("echo $$ > '" + pids + "'; sleep 30 & echo $! >> '" + pids + "'; " +
                   (c.overflow ? "while :; do echo 0123456789; done" : "wait"));
    // Each line of the flood has 11 bytes, so the cap of 1000 is passed within the 91st line.
    o.stdoutLimit = 1000;
    auto ctx = base::Context::background().withCancel();
    if (c.timeout.count() > 0) ctx = ctx.withTimeout(c.timeout);
    std::thread canceller;
    if (c.cancel) {
      canceller = std::thread([&] {
        // Time for the shell to write both pids before it is killed.
        std::this_thread::sleep_for(300ms);
        ctx.cancel();
      });
    }
    auto r = runProcess(ctx, o);
    if (canceller.joinable()) canceller.join();
    // An overflow still gives a result, marked as killed; the deadline and the cancellation give
    // errors.
    ASSERT_EQ(bool(r), c.overflow);
    if (r) {
      EXPECT_TRUE(r->killed);
    }

    std::string text = testing::readFile(pids);
    size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos) << text;
    pid_t child = std::stoi(text.substr(0, newline));
    pid_t grandchild = std::stoi(text.substr(newline + 1));
    // Reaped before runProcess returned: the pid no longer names any process.
    int rc = ::kill(child, 0);
    // errno is copied at once, since the assertions may change it.
    int err = errno;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ESRCH);
    for (int i = 0; i < 100 && processAlive(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(processAlive(grandchild));
  }
}

// The Studio token stays ours whichever way the child's environment is made;
// only that exact name is taken out.
TEST(Process, TheTokenNeverReachesAChild) {
  ::setenv("VARNU_TOKEN", "secret-token", 1);
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> env;
    std::vector<std::string> extraEnv;
  };
  // The second name begins with the token's name, so a filter that compared prefixes would wrongly
  // drop it.
  const std::vector<std::string> listed = {"VARNU_TOKEN=listed-token", "VARNU_TOKENS=kept"};
  const Case cases[] = {
      {"inherited", std::nullopt, {}},
      {"explicit", listed, {}},
      {"extra", std::nullopt, listed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o;
    o.argv = {"/usr/bin/env"};
    o.env = c.env;
    o.extraEnv = c.extraEnv;
    auto r = runProcess(base::Context::background(), o);
    ASSERT_TRUE(r) << r.error().message();
    // The "=" keeps VARNU_TOKENS from matching. The next check looks for the end of both values,
    // "secret-token" and "listed-token", under whatever name they might appear.
    EXPECT_EQ(r->out.find("VARNU_TOKEN="), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find("-token"), std::string::npos) << r->out;
    if (c.env || !c.extraEnv.empty()) {
      EXPECT_NE(r->out.find("VARNU_TOKENS=kept\n"), std::string::npos) << r->out;
    }
  }
  ::unsetenv("VARNU_TOKEN");
}

#endif  // _WIN32

TEST(Process, MissingProgramIsNotFound) {
  ProcessOptions o;
  o.argv = {"varnu-no-such-program-here"};
  auto r = runProcess(base::Context::background(), o);
  // A program that cannot be found is an error of runProcess itself, not a result with an exit
  // status as a shell would report it.
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::errorIs(r.error(), base::ErrorKind::kNotFound));
#ifndef _WIN32
  EXPECT_TRUE(lookPath("sh"));
#endif
}

}  // namespace
}  // namespace varnu::platform
