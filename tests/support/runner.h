// Runs the built varnu binary as a child process for end-to-end tests.
//
//   RunOptions o;
//   o.args = {"login", "--server", studio.origin()};
//   o.env = home.env();            // HOME, XDG_CONFIG_HOME, PATH...
//   o.stdinMode = StdinMode::kPty; // standard input is a real pseudo-terminal
//   VarnuProcess p = VarnuProcess::start(o);
//   ASSERT_TRUE(p.waitForStderr("Terminal token: "));
//   p.type("  TOKEN  \n");
//   RunResult r = p.wait();
//   EXPECT_EQ(r.exitCode, 0); EXPECT_EQ(r.out, "Connected to ...\n");
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnu::testing {

enum class StdinMode {
  kNull,  // /dev/null
  kFile,  // a regular file holding stdinText
  kPipe,  // a pipe: stdinText is written, more with type(), closed by closeStdin()
  kPty,   // a pseudo-terminal that is the child's controlling terminal
};

struct RunOptions {
  std::string binary;  // default: the built varnu; under Wine, a ".exe" runs as varnu.exe does
  std::vector<std::string> args;
  std::string cwd;                          // default: the current folder
  std::map<std::string, std::string> env;   // the child's whole environment
  StdinMode stdinMode = StdinMode::kNull;
  // kPty only: standard output and error are the terminal too, as in an
  // interactive shell; everything shows in ptyOut (out and err stay empty).
  bool ptyOutput = false;
  std::string stdinText;
  int timeoutMs = 30000;                    // wait() kills the child after this
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as when the reader went away: every write to it fails (EPIPE).
  bool stdoutReaderGone = false;
};

struct RunResult {
  int exitCode = -1;   // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, 0 otherwise
  bool timedOut = false;
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
  std::string ptyOut;  // what the terminal showed (echo), kPty only
};

class VarnuProcess {
 public:
  static VarnuProcess start(const RunOptions& options);
  VarnuProcess(VarnuProcess&&) noexcept;
  ~VarnuProcess();  // kills a child that is still running

  // Waits until standard error (or output) contains `text`; false on timeout
  // or when the child ended first.
  bool waitForStderr(std::string_view text, int timeoutMs = 10000);
  bool waitForStdout(std::string_view text, int timeoutMs = 10000);
  // kPty only: waits until the terminal has shown `text` `count` times in all.
  bool waitForScreen(std::string_view text, size_t count = 1, int timeoutMs = 10000);
  // Writes to the child's standard input (pty master or pipe).
  void type(std::string_view text);
  void closeStdin();
  // Sends SIGINT to the child, as a console interrupt does.
  void interrupt();
  // Sends another signal to the child and returns once the child has taken
  // it (its handler has started), or it was discarded.
  void signal(int number);
  // kPty only: whether the terminal echoes typed input now.
  bool terminalEchoes() const;
  // kPty only: waits until the program has turned the terminal's echo off
  // (a line editor or a no-echo read takes the keys itself); false on
  // timeout or when the child ended first.
  bool waitForEchoOff(int timeoutMs = 10000);
  int pid() const;
  // Output captured so far.
  std::string out() const;
  std::string err() const;
  std::string ptyOut() const;

  RunResult wait();

 private:
  struct Impl;
  explicit VarnuProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// start(options).wait() with stdinText written for kFile and kPipe.
RunResult runVarnu(const RunOptions& options);

// The path of the built varnu binary.
std::string varnuBinary();

// Whether the runs of varnu start the Windows program under Wine: when
// VARNU_TEST_WINDOWS_VARNU names varnu.exe and VARNU_TEST_WINE_SHIM the
// program that starts it (tests/windows/wine_varnu_shim.cpp), in the Wine
// prefix WINEPREFIX. Its configuration folder is then the child's
// XDG_CONFIG_HOME (else HOME/.config) and its local data folder
// XDG_DATA_HOME (else HOME/.local/share), as on Linux.
bool underWine();

// An absolute path as varnu shows it: under Wine the Windows form, on the
// drive Z: that holds the Unix root ("Z:/tmp/x"); else the path itself.
std::string shownPath(const std::string& path);

}  // namespace varnu::testing

// Skips the test when varnu runs under Wine, naming what it needs that the
// Windows program does not have there:
//   SKIP_UNDER_WINE("a pseudo-terminal");
#define SKIP_UNDER_WINE(what)        \
  if (::varnu::testing::underWine()) \
  GTEST_SKIP() << "not under Wine: needs " << (what)
