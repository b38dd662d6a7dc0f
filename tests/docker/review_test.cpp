// The edit review's test step and revision, and ask --verify, end to end: the
// built varnu on a pseudo-terminal against the fake Studio server and the
// test Docker engine.
#include <gtest/gtest.h>

#include "calc_project.h"
#include "engine.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Gives a test its own fake server, home, temporary folder and Git project. googletest builds a
// new fixture object per test, so scripted answers and request indexes start over. The child finds
// the server through VARNU_SERVER, and body() shows what it was sent.
class DockerReview : public ::testing::Test {
 protected:
  void SetUp() override {
    requireImage("python");
    commitCalcProject(project);
  }
  // The child gets a pseudo-terminal unless a test asks otherwise, because somebody has to type
  // REVISE, EDIT, APPLY or SEND. StdinMode::kNull makes a run without a console.
  RunOptions options(std::vector<std::string> args, StdinMode mode = StdinMode::kPty) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = project.path();
    o.env = dockerEnv(home.path(), tmp.path(),
                      {{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}});
    o.stdinMode = mode;
    o.timeoutMs = 150000;
    return o;
  }
  // Body of the request at a zero-based index, whatever its path. A request that never came gives
  // an empty string, so a search for expected text fails with a message instead of reading past
  // the list.
  std::string body(size_t index) {
    auto seen = studio.requests();
    return index < seen.size() ? seen[index].body : "";
  }

  FakeStudio studio;
  TempDir home, tmp;
  ProjectFixture project{true};
};

TEST_F(DockerReview, AFailedTestIsRevisedRetestedAndStillNeedsApply) {
  // The first answer adds a comment and leaves the subtraction in place, so its test fails and
  // there is something to revise; the second answer makes add sum.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(kCommentOnly), Answer::reply(kFix)});
  VarnuProcess p =
      VarnuProcess::start(options({"edit", "-f", "calc.py", "--verify", "python", "fix add"}));
  ASSERT_TRUE(p.waitForStderr("Type REVISE to send and retest, or EDIT to replace the diagnostic: ",
                              90000))
      << p.out() << p.err();
  EXPECT_NE(p.out().find("\nDiagnostic excerpt for local\n"), std::string::npos) << p.out();
  // The question names what will be sent. Without --revision-from-original that is the candidate
  // files, meaning the first proposal and not the files on disk.
  EXPECT_NE(p.err().find("Send the excerpt, candidate files, original task, and any attached "
                         "workbench context to local?\n"),
            std::string::npos);
  p.type("REVISE\n");
  ASSERT_TRUE(p.waitForStderr("Type APPLY to write this change: ", 90000)) << p.out() << p.err();
  p.type("APPLY\n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The "# sum" comment comes from the first answer and the plus sign from the second, which shows
  // that the fix was laid on the candidate.
  EXPECT_EQ(project.read("calc.py"), "def add(a, b):  # sum\n    return a + b\n");
  EXPECT_NE(r.out.find("\nRevised diff\nFix\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED (failures=1)"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("Verification passed.\nUpdated calc.py\n")) << r.out;

  // Request 0 asked for the edit and request 1 for the revision. The searches run on raw JSON
  // text, so a line break there is a backslash and an n.
  std::string revision = body(1);
  EXPECT_NE(revision.find("Original task:\\nfix add\\n\\npython test output (exit code 1):\\n"),
            std::string::npos)
      << revision;
  // Subtracting where the test expects a sum gives this line: 1 - 2 = -1 against 1 + 2 = 3.
  EXPECT_NE(revision.find("AssertionError: -1 != 3"), std::string::npos) << revision;
}

TEST_F(DockerReview, WorkbenchEditsAreTestedAndRevisedWithTheSessionsOptions) {
  // The answers are used up in the order of the turns: question, edit, revision, question. That
  // makes body(2) the revision and body(3) the last question.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply("It subtracts."), Answer::reply(kCommentOnly),
                     Answer::reply(kFix), Answer::reply("Now it adds.")});
  VarnuProcess p = VarnuProcess::start(options(
      {"workbench", "--verify", "python", "--revision-from-original", "-f", "calc.py"}));
  const std::string prompt = "You \u203a ";
  ASSERT_TRUE(p.waitForStderr(prompt)) << p.err();
  p.type("what does add do?\n");
  ASSERT_TRUE(p.waitForStdout("It subtracts.\n")) << p.err();
  p.type("/edit fix add\n");
  ASSERT_TRUE(p.waitForStderr("Type REVISE to send and retest, or EDIT to replace the diagnostic: ",
                              90000))
      << p.out() << p.err();
  EXPECT_NE(p.err().find("Send the excerpt, original files, original task, and any attached "
                         "workbench context to local?\n"),
            std::string::npos);
  p.type("REVISE\n");
  ASSERT_TRUE(p.waitForStderr("Type APPLY to write this change: ", 90000)) << p.out() << p.err();
  p.type("APPLY\n");
  ASSERT_TRUE(p.waitForStdout("Updated calc.py\n")) << p.out() << p.err();
  p.type("and now?\n");
  ASSERT_TRUE(p.waitForStdout("Now it adds.\n")) << p.err();
  p.type("/exit\n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // No "# sum" here, unlike the plain edit: the fix was applied to the original file, as
  // --revision-from-original asks.
  EXPECT_EQ(project.read("calc.py"), "def add(a, b):\n    return a + b\n");
  EXPECT_NE(r.out.find("FAILED (failures=1)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Verification passed.\nUpdated calc.py\n"), std::string::npos) << r.out;
  // The revision carried the workbench's history; the applied edit joined it.
  EXPECT_NE(body(2).find(R"("history":[{"role":"user","content":"what does add do?"})"),
            std::string::npos)
      << body(2);
  EXPECT_NE(body(3).find(R"({"role":"user","content":"fix add"})"), std::string::npos)
      << body(3);
}

TEST_F(DockerReview, AnEditedDiagnosticReplacesTheOutputAndDecliningWritesNothing) {
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(kCommentOnly), Answer::reply(kFix)});
  VarnuProcess p =
      VarnuProcess::start(options({"edit", "-f", "calc.py", "--verify", "python", "fix add"}));
  ASSERT_TRUE(p.waitForStderr("or EDIT to replace the diagnostic: ", 90000)) << p.err();
  p.type("EDIT\n");
  ASSERT_TRUE(p.waitForStderr("Enter one line of diagnostics (up to 2,048 UTF-8 bytes): "));
  // Outer spaces are trimmed and the escape byte 0x1B becomes U+FFFD (EF BF BD in UTF-8), so "[1m"
  // is left as plain text and no longer starts a terminal sequence.
  p.type("  add must sum \x1b[1m \n");
  // The wording without ", or EDIT" tells this second question from the first, which is already in
  // the output.
  ASSERT_TRUE(p.waitForStderr(" Type REVISE to send and retest: "));
  EXPECT_NE(p.out().find("\nEdited diagnostic excerpt\nadd must sum \xEF\xBF\xBD[1m\n\n"),
            std::string::npos)
      << p.out();
  p.type("REVISE\n");
  ASSERT_TRUE(p.waitForStderr("Type APPLY to write this change: ", 90000)) << p.err();
  p.type("no\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Change was not applied.\n"));
  EXPECT_EQ(project.read("calc.py"), kBroken);
  std::string revision = body(1);
  // The quote right after the edited line closes the JSON string, so nothing of the container's
  // output follows it.
  EXPECT_NE(revision.find("(exit code 1):\\nadd must sum \xEF\xBF\xBD[1m\""), std::string::npos)
      << revision;
  EXPECT_EQ(revision.find("AssertionError"), std::string::npos);
}

TEST_F(DockerReview, WithoutAConsoleAFailedTestEndsTheReviewAndCompareShowsBothRuns) {
  // The first run uses up the comment-only answer and fails; the comparing run gets the fix.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(kCommentOnly), Answer::reply(kFix)});
  RunResult failed = runVarnu(options(
      {"edit", "-f", "calc.py", "--verify", "python", "fix add"}, StdinMode::kNull));
  EXPECT_EQ(failed.err, "varnu: verification failed with exit code 1\n");
  // One request means that the failed test was not followed by a revision: with no console there
  // is nobody to approve it.
  EXPECT_EQ(studio.requests().size(), 1u);

  RunResult compared = runVarnu(options(
      {"edit", "-f", "calc.py", "--verify", "python", "--compare-tests", "fix add"},
      StdinMode::kNull));
  EXPECT_EQ(compared.exitCode, 0) << compared.err;
  EXPECT_NE(compared.out.find("Running python tests on the working tree and proposal in local "
                              "Docker\u2026\n\nWorking tree \u00b7 exit 1\n"),
            std::string::npos)
      << compared.out;
  EXPECT_NE(compared.out.find("\nProposal \u00b7 exit 0\n"), std::string::npos) << compared.out;
  EXPECT_EQ(compared.out.find("Verification passed."), std::string::npos);
  EXPECT_TRUE(compared.out.ends_with("Change was not applied.\n"));
}

TEST_F(DockerReview, AskVerifySendsTheExcerptOnlyAfterSend) {
  studio.on("POST", "/api/complete", Answer::reply("Subtract becomes add."));
  VarnuProcess declined =
      VarnuProcess::start(options({"ask", "-f", "calc.py", "--verify", "python", "why"}));
  ASSERT_TRUE(declined.waitForStderr(
      "Send this excerpt with the question and selected files through local? Type SEND to "
      "confirm: ",
      90000))
      << declined.err();
  EXPECT_NE(declined.err().find("Running tracked project tests\u2026\nLocal python tests \u00b7 "
                                "exit 1\n"),
            std::string::npos)
      << declined.err();
  declined.type("no\n");
  RunResult none = declined.wait();
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_TRUE(studio.requests().empty());

  VarnuProcess sent =
      VarnuProcess::start(options({"ask", "-f", "calc.py", "--verify", "python", "why"}));
  ASSERT_TRUE(sent.waitForStderr("Type SEND to confirm: ", 90000)) << sent.err();
  sent.type("SEND\n");
  RunResult r = sent.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Progress and questions went to standard error, so standard output is the answer and nothing
  // else.
  EXPECT_EQ(r.out, "Subtract becomes add.\n");
  // The declined run sent nothing, so request 0 belongs to this run.
  EXPECT_NE(body(0).find(R"("testEvidence":{"profile":"python","exitCode":1,"output":")"),
            std::string::npos)
      << body(0);

  // A selected file changed after the snapshot the question describes.
  project.write("notes.txt", "untracked\n");
  // notes.txt was never added to Git. The whole of standard error is compared, so a SEND question
  // after the refusal would fail the test.
  RunResult untracked = runVarnu(options(
      {"ask", "-f", "notes.txt", "--verify", "python", "why"}));
  EXPECT_EQ(untracked.err,
            "Running tracked project tests\u2026\nvarnu: \"notes.txt\" must be tracked and match "
            "the test snapshot. Review the selected files and try again\n");
}

}  // namespace
}  // namespace varnu::testing
