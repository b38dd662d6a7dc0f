// The built varnu binary: help, the dispatcher's usage errors, and commands
// that must fail without reading input or touching the project.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli/help.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Starts varnu with a given argument list in a fixture project and home, then checks the exit
// status, standard output and standard error, mostly against exact text. runIn builds the options,
// and describe labels the case in failure traces. Standard input is in the null mode unless a test
// asks for a terminal or an open pipe. A time limit turns a hang into a failed test, and the test
// that needs an unclosed pipe drives VarnuProcess itself.
RunResult runIn(const std::string& cwd, const HomeFixture& home, std::vector<std::string> args,
                StdinMode stdinMode = StdinMode::kNull) {
  RunOptions o;
  o.args = std::move(args);
  o.cwd = cwd;
  o.env = home.env();
  o.stdinMode = stdinMode;
  o.timeoutMs = 20000;
  return runVarnu(o);
}

// Brackets keep the argument boundaries visible: a single empty argument shows as varnu [] while
// an empty argument list shows as plain varnu.
std::string describe(const std::vector<std::string>& args) {
  std::string s = "varnu";
  for (const auto& a : args) s += " [" + a + "]";
  return s;
}

// std::getline drops the line feeds and yields nothing after a final one, so "a\n\nb\n" gives a,
// an empty entry and b. The final line feed is therefore checked on the text itself.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(VarnuBinary, PrintsHelpForNoArgumentsAndTheHelpWords) {
  HomeFixture home;
  ProjectFixture project;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"help"}, {"--help"}, {"-h"}, {"help", "x", "y"}}) {
    SCOPED_TRACE(describe(args));
    RunResult r = runIn(project.path(), home, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, cli::helpText());
    EXPECT_EQ(r.err, "");
  }

  // The text itself, so a broken helpText is caught too.
  const std::string& help = cli::helpText();
  std::vector<std::string> l = lines(help);
  ASSERT_GE(l.size(), 30u);
  EXPECT_EQ(l[0], "Varnu AI CLI 0.4.81");
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(help.back(), '\n');
  // Matches the form at the start of a line and the description at its end, leaving the padding
  // between them free. The size test comes first because the unsigned subtraction would wrap on a
  // shorter line.
  auto usageLine = [&](const std::string& form, const std::string& description) {
    for (const std::string& line : l) {
      if (line.rfind("  " + form + " ", 0) == 0 && line.size() > description.size() &&
          line.compare(line.size() - description.size(), description.size(), description) == 0) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(usageLine("varnu login [--server URL]", "Set up a token from Studio \u2192 Desktop & CLI"));
  EXPECT_TRUE(usageLine("varnu verify python|go|node|npm", "Test tracked working-tree files in local Docker"));
  EXPECT_TRUE(usageLine("varnu review [--preview] [-f FILE] [\"focus\"]", "Preview or review a Git diff"));
  EXPECT_EQ(l[2].rfind("  varnu login ", 0), 0u);
  // Index 0 is the title and 1 is blank, so the usage lines run from 2 to 27 and the blank line at
  // 28 ends them. Adding a command moves these indexes.
  EXPECT_EQ(l[27].rfind("  varnu logout ", 0), 0u) << "26 usage lines, logout last";
  EXPECT_EQ(l[28], "");
}

TEST(VarnuBinary, DispatcherUsageErrorsPrintOneLineAndExit1) {
  // The wrong forms cover a missing word, a wrong one and one too many. Ask and HELP show that
  // command names are case-sensitive, and an empty argument is an unknown command, while an empty
  // list prints the help.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"logout", "now"}, "varnu: usage: varnu logout\n"},
      {{"prepare"}, "varnu: usage: varnu prepare npm\n"},
      {{"prepare", "pip"}, "varnu: usage: varnu prepare npm\n"},
      {{"prepare", "npm", "x"}, "varnu: usage: varnu prepare npm\n"},
      {{"changes", "--line"}, "varnu: usage: varnu changes [--lines]\n"},
      {{"changes", "--lines", "x"}, "varnu: usage: varnu changes [--lines]\n"},
      {{"undo", "x"}, "varnu: usage: varnu undo\n"},
      {{"recover", "--all"}, "varnu: usage: varnu recover\n"},
      {{"verify"}, "varnu: usage: varnu verify python|go|node|npm\n"},
      {{"verify", "rust"}, "varnu: usage: varnu verify python|go|node|npm\n"},
      {{"verify", "go", "x"}, "varnu: usage: varnu verify python|go|node|npm\n"},
      {{"editor"}, "varnu: use varnu editor --stdio from the Varnu editor integration\n"},
      {{"editor", "--stdio", "x"},
       "varnu: use varnu editor --stdio from the Varnu editor integration\n"},
      {{"Ask", "why"}, "varnu: unknown command. Run varnu help\n"},
      {{"HELP"}, "varnu: unknown command. Run varnu help\n"},
      {{"frobnicate"}, "varnu: unknown command. Run varnu help\n"},
      {{""}, "varnu: unknown command. Run varnu help\n"},
  };
  HomeFixture home;
  ProjectFixture project;
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.args));
    RunResult r = runIn(project.path(), home, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(VarnuBinary, ACommandThatFailsPrintsExactlyOneVarnuLine) {
  // `update` has no server to reach here; whatever its state of completion,
  // its failure must reach the user as one "varnu:" line and exit status 1.
  HomeFixture home;
  ProjectFixture project;
  RunResult r = runIn(project.path(), home, {"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // The prefix "varnu: " takes 7 characters and the line feed one, so more than 8 leaves room for
  // a message. It also guards the last check: on empty text find gives npos and size() - 1 wraps
  // to the same value, which would pass.
  ASSERT_GT(r.err.size(), 8u);
  EXPECT_EQ(r.err.rfind("varnu: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

// Compares two runs with each other instead of with fixed text, so it holds whether models
// succeeds or fails in this setting.
TEST(VarnuBinary, ModelsIgnoresExtraArguments) {
  HomeFixture home;
  ProjectFixture project;
  RunResult plain = runIn(project.path(), home, {"models"});
  RunResult extra = runIn(project.path(), home, {"models", "x", "--y"});
  EXPECT_EQ(extra.exitCode, plain.exitCode);
  EXPECT_EQ(extra.out, plain.out);
  EXPECT_EQ(extra.err, plain.err);
}

TEST(VarnuBinary, EditorWithoutStdioDoesNotReadStandardInput) {
  HomeFixture home;
  ProjectFixture project;
  RunOptions o;
  o.args = {"editor"};
  o.cwd = project.path();
  o.env = home.env();
  o.stdinMode = StdinMode::kPipe;  // never written, never closed
  o.timeoutMs = 10000;
  VarnuProcess p = VarnuProcess::start(o);
  RunResult r = p.wait();
  EXPECT_FALSE(r.timedOut) << "varnu editor waited for standard input";
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnu: use varnu editor --stdio from the Varnu editor integration\n");
}

TEST(VarnuBinary, RefusedUndoRecoverAndChangesTouchNothing) {
  SKIP_UNDER_WINE("a pseudo-terminal");
  HomeFixture home;
  ProjectFixture project(/*git=*/true);
  project.write("src/app.py", "print('hi')\n");
  project.write(".varnu/keep", "x\n");
  project.git({"add", "src/app.py"});
  project.git({"commit", "-q", "-m", "app"});
  project.write("src/app.py", "print('changed')\n");
  const auto projectBefore = snapshotTree(project.path());
  const auto homeBefore = snapshotTree(home.home());

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"undo", "now"}, {"recover", "x"}, {"changes", "--line"}, {"changes", "-lines"}}) {
    SCOPED_TRACE(describe(args));
    // A terminal is given so that the refusal comes from the arguments and not from a missing
    // console.
    RunResult r = runIn(project.path(), home, args, StdinMode::kPty);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("varnu: usage: varnu ", 0), 0u) << r.err;
    EXPECT_EQ(snapshotTree(project.path()), projectBefore);
    EXPECT_EQ(snapshotTree(home.home()), homeBefore);
  }
}

}  // namespace
}  // namespace varnu::testing
