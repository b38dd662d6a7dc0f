// The Git commands through the built binary in real repositories: changes,
// changes --lines, review (preview, the REVIEW confirmation on a real
// terminal against the fake Studio server) and --changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {


// Runs the built varnu in a real Git repository and compares its output and exit status with exact
// texts. A test writes and commits files, changes the working tree, then runs a command on what
// differs. The fake Studio's record shows what a command sent, or that it sent nothing. Standard
// input is null unless a test sets a pseudo-terminal, which the review confirmation needs.
// twoChanges() and kTwoChangesPatch belong together: the constant is the patch of exactly that
// tree, so a change to one needs a change to the other.
class GitCommands : public StudioProjectTest {
 protected:
  GitCommands() : StudioProjectTest(/*git=*/true) {}
  void SetUp() override { SKIP_UNDER_WINE("git"); }
  // Hides the base helper of the same name to fix standard input at kNull, so a review without
  // --preview finds no terminal unless the test sets kPty afterwards.
  RunOptions options(std::vector<std::string> args, const std::string& sub = "") const {
    return StudioProjectTest::options(std::move(args), StdinMode::kNull, sub);
  }
  // Takes in every file written so far, new ones included; git commit fails when nothing is
  // staged, so write something first.
  void commit() {
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", "c"});
  }
  // app.py with line 5 changed, and a new notes.md.
  void twoChanges() {
    project.write("app.py", numbered(1, 10));
    commit();
    std::string text = numbered(1, 10);
    text.replace(text.find("line 5\n"), 7, "five\n");
    project.write("app.py", text);
    // Written after the commit and left untracked, so the patch shows it as a new file against
    // /dev/null.
    project.write("notes.md", "# N\n");
  }

};

const std::string kTwoChangesPatch =
    "--- a/app.py\n+++ b/app.py\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+five\n"
    " line 6\n line 7\n line 8\n"
    "--- /dev/null\n+++ b/notes.md\n@@ -0,0 +1,1 @@\n+# N\n";

TEST_F(GitCommands, ChangesListsSanitisedPathsInGitOrder) {
  project.write("web/app.js", "a\n");
  project.write("top.txt", "t\n");
  commit();
  project.write("web/app.js", "b\n");
  project.write("top.txt", "u\n");
  project.write("web/-lead \"q\".js", "x\n");
  project.write("web/bad\xff.js", "x\n");
  project.write("web/esc\x1b[31m.js", "x\n");  // a control character: never listed
  // Run from web, the command leaves out top.txt and prints paths relative to that folder. The
  // byte 0xff is not valid UTF-8 and comes out as U+FFFD, while the name with an escape character
  // is dropped whole.
  RunResult r = runVarnu(options({"changes"}, "web"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "app.js\n-lead \"q\".js\nbad\xEF\xBF\xBD.js\n");
  EXPECT_EQ(r.err, "");

  r = runVarnu(options({"changes"}));
  // Changes to tracked files come before untracked files.
  EXPECT_EQ(r.out, "top.txt\nweb/app.js\nweb/-lead \"q\".js\nweb/bad\xEF\xBF\xBD.js\n");
}

TEST_F(GitCommands, ChangesFailures) {
  TempDir plain;
  RunOptions o = options({"changes"});
  o.cwd = plain.path();
  RunResult r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnu: Git changes require a local Git working tree and Git on PATH\n");

  // The wording differs by command: plain `changes` says "local Git working tree", the two
  // commands below say "local working tree".
  o.args = {"changes", "--lines"};
  r = runVarnu(o);
  EXPECT_EQ(r.err, "varnu: Git changes require a local working tree and Git on PATH\n");

  o.args = {"review", "--preview"};
  r = runVarnu(o);
  EXPECT_EQ(r.err, "varnu: Git changes require a local working tree and Git on PATH\n");

  r = runVarnu(options({"changes"}));  // a clean tree prints nothing
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(GitCommands, ChangedLinesOneRangePerFileFirst) {
  project.write("a.py", numbered(1, 60));
  project.write("b.py", numbered(1, 100));
  commit();
  std::string a = numbered(1, 60);
  // The tab and the spaces are there to be trimmed from the label, since tabs separate the
  // output's fields; the zero-width space is there to be replaced by U+FFFD.
  a.replace(a.find("line 10\n"), 8, "\tten\u200b  \n");
  a.replace(a.find("line 50\n"), 8, "fifty\n");
  project.write("a.py", a);
  std::string b = numbered(1, 100);
  b.erase(b.find("line 41\n"), 24);  // lines 41 to 43
  project.write("b.py", b);
  project.write("new.py", numbered(1, 300));
  RunResult r = runVarnu(options({"changes", "--lines"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "a.py:7-13\tChanged lines\tten\xEF\xBF\xBD\n"
            "b.py:38-44\tNear removed lines\tline 44\n"
            "new.py:1-160\tChanged lines\tline 1\n"
            "a.py:47-53\tChanged lines\tfifty\n");
  EXPECT_EQ(r.err,
            "Some changes exceed the range limits. Open a smaller folder or select a range "
            "manually.\n");

  // Without -u the untracked new.py would stay behind and still be listed.
  project.git({"stash", "-u", "-q"});
  r = runVarnu(options({"changes", "--lines"}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No selectable changed lines in this folder.\n");

  r = runVarnu(options({"changes", "--lines", "x"}));
  EXPECT_EQ(r.err, "varnu: usage: varnu changes [--lines]\n");
}

TEST_F(GitCommands, ReviewPreviewPrintsThePatchOffline) {
  twoChanges();
  RunOptions o = options({"review", "--preview", "focus", "words"});
  o.env = home.env();  // no connection at all
  RunResult r = runVarnu(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kTwoChangesPatch);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(studio.requests().empty());

  // The scope matches notes.md in spite of the leading ./ and the different letter case.
  r = runVarnu(options({"review", "--preview", "-f", "./NOTES.md"}));
  EXPECT_EQ(r.out, "--- /dev/null\n+++ b/notes.md\n@@ -0,0 +1,1 @@\n+# N\n");
}

TEST_F(GitCommands, ReviewChecksBeforeShowing) {
  twoChanges();
  // One byte over the limit of 800.
  const std::string focus801(801, 'f');
  // The cases also fix the order of the checks. An oversized focus is not reported when the scope
  // holds no changes, which ends with status 0. In the last case the patch is already on stdout
  // when the missing terminal is reported.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int exitCode;
  } cases[] = {
      {{"review", "--preview", focus801}, "",
       "varnu: keep the review focus within 800 UTF-8 bytes\n", 1},
      {{"review", "--preview", "\x1b[2J"}, "",
       "varnu: keep the review focus within 800 UTF-8 bytes\n", 1},
      {{"review", "-f", "src/none.py", focus801}, "", "No text changes available to review.\n",
       0},
      {{"review", "-f", ".env"}, "",
       "varnu: \".env\" is outside the selectable review scope\n", 1},
      {{"review", "focus"}, kTwoChangesPatch,
       "varnu: use an interactive terminal to approve the Git diff, or use --preview\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = runVarnu(options(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  RunResult help = runVarnu(options({"review", "-h"}));
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.err.find("scope the review to a relative path, repeatable"), std::string::npos);
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(GitCommands, ReviewSendsAfterREVIEWAndStreamsTheAnswer) {
  twoChanges();
  project.write("big.txt", std::string(600000, 'x'));  // over the read limit: omitted
  studio.on("POST", "/api/complete",
            Answer::events({R"({"delta":"Looks \u001b fine"})", R"({"done":true})"}));
  // The focus words are joined with a space and trimmed at the ends, so the request carries "check
  // <errors>".
  RunOptions o = options({"review", "--model", "quality", "  check", "<errors>  "});
  o.stdinMode = StdinMode::kPty;
  VarnuProcess p = VarnuProcess::start(o);
  const std::string prompt = "\nType REVIEW to send this diff and focus to quality: ";
  // Typing waits for the prompt, so the check that follows proves that showing the diff alone
  // sends nothing.
  ASSERT_TRUE(p.waitForStderr(prompt)) << p.err();
  EXPECT_TRUE(studio.requests().empty());
  // Spaces around the word are accepted; its letter case matters, as the declined review below
  // shows.
  p.type(" REVIEW \n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kTwoChangesPatch + "Looks \xEF\xBF\xBD fine\n");
  EXPECT_EQ(r.err, "Changed paths omitted for size or format (1).\n" + prompt);
  auto seen = studio.requests();
  ASSERT_EQ(seen.size(), 1u);
  std::string context;
  // A newline is the one character of this patch that JSON must escape. A quote or backslash added
  // to the patch would need handling here too.
  for (char c : kTwoChangesPatch) context += c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(seen[0].body, R"({"prompt":"check \u003cerrors\u003e","model":"quality",)"
                          R"("mode":"git-review","context":")" + context + R"("})");
}

TEST_F(GitCommands, ReviewDeclinedSendsNothing) {
  twoChanges();
  RunOptions o = options({"review"});
  o.stdinMode = StdinMode::kPty;
  o.env = home.env();  // declining needs no connection either
  VarnuProcess p = VarnuProcess::start(o);
  ASSERT_TRUE(p.waitForStderr("to local: ")) << p.err();
  // Lower case does not count as approval. Declining is a normal end with status 0, and its
  // message follows the prompt on the same line.
  p.type("review\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kTwoChangesPatch);
  EXPECT_EQ(r.err,
            "\nType REVIEW to send this diff and focus to local: Kept the review on this device.\n");
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(GitCommands, AskWithChangedAddsOnlyUnselectedFiles) {
  project.write("a.txt", "a\n");
  project.write("b.txt", "b\n");
  commit();
  project.write("a.txt", "A\n");
  project.write("b.txt", "B\n");
  project.write("c.txt", "C\n");
  studio.on("POST", "/api/complete", Answer::events({R"({"done":true})"}));
  // The backslash path is read as b.txt. As that file is selected already, --changed adds just
  // a.txt and c.txt after it.
  RunResult r = runVarnu(options({"ask", "--changed", "-f", ".\\b.txt:1-1", "q"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto seen = studio.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The context is a JSON array inside a JSON string, hence the double escaping. Only the file
  // selected with a range carries line numbers.
  EXPECT_EQ(seen[0].body,
            R"({"prompt":"q","model":"local","mode":"code","context":)"
            R"("[{\"path\":\"b.txt\",\"content\":\"B\\n\",\"startLine\":1,\"endLine\":1},)"
            R"({\"path\":\"a.txt\",\"content\":\"A\\n\"},)"
            R"({\"path\":\"c.txt\",\"content\":\"C\\n\"}]"})");
}

TEST_F(GitCommands, ChangedFilesCountTowardsTheEightFileLimit) {
  for (int i = 0; i < 8; ++i) project.write("c" + std::to_string(i) + ".txt", "x\n");
  project.write("mine.txt", "m\n");
  // mine.txt is itself a change but counts once: with the eight others that makes nine, one over
  // the limit.
  RunResult r = runVarnu(options({"ask", "--changed", "-f", "mine.txt", "q"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: select at most eight files\n");
  EXPECT_TRUE(studio.requests().empty());

  TempDir plain;
  RunOptions o = options({"plan", "--changed", "q"});
  o.cwd = plain.path();
  r = runVarnu(o);
  EXPECT_EQ(r.err, "varnu: Git changes require a local Git working tree and Git on PATH\n");
}

}  // namespace
}  // namespace varnu::testing
