// The process runner the end-to-end tests stand on, checked with /bin/sh.
#include "support/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "support/fixtures.h"

namespace varnu::testing {
namespace {

// Runs short /bin/sh scripts through the runner and checks what it reports: both output streams,
// exit status, ending signal, timeout and terminal text. The options built here carry a fixed
// PATH, a null standard input unless told otherwise and a ten-second limit, and a test may alter
// them before the start. One-shot cases use runVarnu; cases that act on a live child start a
// VarnuProcess, wait for its text, type or interrupt, then collect the result with wait.
RunOptions shell(const std::string& script, StdinMode mode = StdinMode::kNull) {
  RunOptions o;
  o.binary = "/bin/sh";
  o.args = {"-c", script};
  o.env = {{"PATH", "/usr/bin:/bin"}};
  o.stdinMode = mode;
  o.timeoutMs = 10000;
  return o;
}

TEST(Runner, CapturesBothStreamsExitStatusAndStandardInput) {
  struct Case {
    std::string name, script;
    StdinMode mode;
    std::string stdinText, cwd, out, err;
    int exitCode;
  } cases[] = {
      {"null stdin, separate streams, working folder",
       "cat; echo out; echo err >&2; pwd >&2; exit 3", StdinMode::kNull, "", "/", "out\n",
       "err\n/\n", 3},
      {"file stdin", "cat", StdinMode::kFile, "from a file\n", "", "from a file\n", "", 0},
      {"pipe stdin closed after the text", "cat; printf '%s' \"$V\"", StdinMode::kPipe,
       "piped\n", "", "piped\nvalue", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o = shell(c.script, c.mode);
    o.stdinText = c.stdinText;
    o.cwd = c.cwd;
    // Only the last script reads V. Its cat returns at end of input, so "value" appears only if
    // the pipe was closed after the text.
    o.env.emplace("V", "value");
    RunResult r = runVarnu(o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(Runner, TheChildGetsOnlyItsStandardDescriptorsAndDefaultSignals) {
  // A descriptor the test process leaks on purpose, an ignored SIGPIPE (as a
  // server in the same process might set) and a blocked signal must not reach
  // the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 exist in the child anyway, so a leak there would prove nothing.
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);

  // $$ is the shell's own id, so ls lists the shell's descriptors and not the one ls opens to read
  // the folder. grep reads its own status, which carries the mask and ignored signals inherited
  // through the shell.
  RunResult r = runVarnu(shell("ls /proc/$$/fd; grep -E '^Sig(Blk|Ign)' /proc/self/status"));

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(leaked);
  EXPECT_EQ(r.out, "0\n1\n2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n") << r.err;
}

TEST(Runner, APtyIsTheControllingTerminalAndShowsWhatIsEchoed) {
  // Opening /dev/tty works only with a controlling terminal, so "tty" needs both that and a
  // terminal on standard input.
  VarnuProcess p = VarnuProcess::start(shell(
      "test -t 0 && exec 3</dev/tty && echo tty >&2; "
      "printf 'shown: ' >&2; read a; stty -echo; printf 'hidden: ' >&2; read b; stty echo; "
      "echo \"$a/$b\"",
      StdinMode::kPty));
  ASSERT_TRUE(p.waitForStderr("shown: ")) << p.err();
  p.type("visible\n");
  // This prompt is printed after stty -echo. Typing before it shows up could still be echoed.
  ASSERT_TRUE(p.waitForStderr("hidden: ")) << p.err();
  p.type("secret\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.err, "tty\nshown: hidden: ");
  EXPECT_EQ(r.out, "visible/secret\n");
  EXPECT_NE(r.ptyOut.find("visible"), std::string::npos) << r.ptyOut;
  EXPECT_EQ(r.ptyOut.find("secret"), std::string::npos) << r.ptyOut;
}

TEST(Runner, InterruptSendsSigintAndTheTimeoutKills) {
  // "ready" comes after the trap is set, so waiting for it keeps the interrupt from killing a
  // shell that has no handler yet.
  VarnuProcess p = VarnuProcess::start(shell(
      "trap 'echo interrupted >&2; exit 4' INT; echo ready >&2; while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.waitForStderr("ready\n"));
  p.interrupt();
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.err, "ready\ninterrupted\n");

  // exec puts sleep in the shell's place, so the kill hits the sleeper itself and leaves no
  // grandchild holding the streams open.
  RunOptions slow = shell("echo started; exec sleep 30");
  slow.timeoutMs = 300;
  VarnuProcess sleeper = VarnuProcess::start(slow);
  ASSERT_TRUE(sleeper.waitForStdout("started\n"));
  r = sleeper.wait();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(Runner, WaitForStderrGivesUpWhenTheChildEndsWithoutTheText) {
  VarnuProcess p = VarnuProcess::start(shell("echo other >&2"));
  auto start = std::chrono::steady_clock::now();
  // The wait may last 8 seconds but must return within 5, so passing means it noticed the child's
  // end and did not run out its own limit.
  EXPECT_FALSE(p.waitForStderr("never", 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(p.wait().err, "other\n");
}

}  // namespace
}  // namespace varnu::testing
