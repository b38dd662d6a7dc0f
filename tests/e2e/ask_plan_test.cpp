// ask, plan and the checks of edit through the built binary against the fake
// Studio server: the exact request body, the streamed answer, failures and
// interrupts.
#include <gtest/gtest.h>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {


// Runs the commands as real processes and compares their exit code and both output streams
// exactly. A test that expects a request first registers the reply for POST /api/complete, since
// the process contacts the server as soon as it runs. Answer text is expected on stdout, while
// progress and errors belong on stderr. lastBody then reads what the server recorded, and its text
// is compared byte for byte, so key order and escaping count too.
class AskPlan : public StudioProjectTest {
 protected:
  // Gives an empty string when nothing was sent, so a comparison fails instead of calling back()
  // on an empty list.
  std::string lastBody() {
    auto seen = studio.requests();
    return seen.empty() ? "" : seen.back().body;
  }

};

TEST_F(AskPlan, AskWithoutFilesSendsNoContextAndStreamsTheAnswer) {
  studio.on("POST", "/api/complete",
            Answer::events({R"({"phase":"queued"})", R"({"delta":"Hel"})",
                            R"({"phase":"running","delta":"lo \u001b[31m"})",
                            R"({"delta":"world","done":true,"id":"t1"})"}));
  // The words are joined with single spaces and only the outer ends are trimmed. The gap before
  // "slow?" keeps three spaces: one ending the second argument, the joiner and one starting the
  // third.
  RunResult r = runVarnu(options({"ask", "--model", "quality", "  why", "<so> & ", " slow?  "}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The escape byte becomes U+FFFD, so the model cannot switch terminal colours; the harmless
  // "[31m" stays. A newline is added at the end.
  EXPECT_EQ(r.out, "Hello \xEF\xBF\xBD[31mworld\n");
  EXPECT_EQ(r.err,
            "Queued on RunPod. Starting a worker can take a few minutes.\n"
            "RunPod is generating.\n");
  // Without files the context key is left out altogether, not sent empty.
  EXPECT_EQ(lastBody(),
            R"({"prompt":"why \u003cso\u003e \u0026   slow?","model":"quality","mode":"code"})");
}

TEST_F(AskPlan, AskSendsSelectedSourcesAsTheContextText) {
  project.write("src/app.py", "line1\nif a < b:\n    return a & b\nline4\n");
  project.write("README.md", "# R\n");
  studio.on("POST", "/api/complete", Answer::events({R"({"done":true})"}));
  RunResult r = runVarnu(options({"ask", "-f", "src\\app.py:2-3", "-f", "./README.md", "explain"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The only event carries no text, so just the closing newline is printed.
  EXPECT_EQ(r.out, "\n");
  // The context is the compact JSON of the sources, itself sent as a JSON string.
  EXPECT_EQ(lastBody(),
            R"({"prompt":"explain","model":"local","mode":"code","context":)"
            R"("[{\"path\":\"src/app.py\",\"content\":\"if a \\u003c b:\\n    return a \\u0026 b\\n\",)"
            R"(\"startLine\":2,\"endLine\":3},{\"path\":\"README.md\",\"content\":\"# R\\n\"}]"})");
}

TEST_F(AskPlan, PlanPrefixesThePromptAndInstructionsAreAttached) {
  // Both guidance files lie on the way from the project root to src/app.py, and the outer one must
  // come first.
  project.write("AGENTS.md", "Use tabs.\n");
  project.write("src/AGENTS.md", "Test everything.\n");
  project.write("src/app.py", "x = 1\n");
  studio.on("POST", "/api/complete", Answer::events({R"({"delta":"1. Do it","done":true})"}));
  RunResult r = runVarnu(options({"plan", "--instructions", "-f", "src/app.py", "add a flag"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1. Do it\n");
  // The plan wording goes in front of the prompt while mode stays "code". Unlike the context
  // string, repositoryGuidance is a real JSON array.
  EXPECT_EQ(lastBody(),
            R"({"prompt":"Write a step-by-step implementation plan with a test strategy for this )"
            R"(request: add a flag","model":"local","mode":"code","context":)"
            R"("[{\"path\":\"src/app.py\",\"content\":\"x = 1\\n\"}]",)"
            R"("repositoryGuidance":[{"path":"AGENTS.md","content":"Use tabs.\n"},)"
            R"({"path":"src/AGENTS.md","content":"Test everything.\n"}]})");
}

TEST_F(AskPlan, ModelFailureAfterPartialOutputKeepsTheTextAndEndsTheLine) {
  // The error arrives after text was already printed, so the partial line must be closed before
  // the message goes to stderr.
  studio.on("POST", "/api/complete",
            Answer::events({R"({"delta":"partial"})", R"({"error":"model\u001b overloaded"})"}));
  RunResult r = runVarnu(options({"ask", "q"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "partial\n");
  EXPECT_EQ(r.err, "varnu: model\xEF\xBF\xBD overloaded\n");
}

TEST_F(AskPlan, InterruptDuringTheAnswerCancelsAndSecondInterruptIsHarmless) {
  SKIP_UNDER_WINE("an interrupt (SIGINT)");
  // One event is sent and the connection then stays open, so the answer cannot finish before the
  // interrupt.
  Answer hanging = Answer::sse({{"data: {\"delta\":\"Hel\"}\n\n", 0}});
  hanging.hangAfterChunks = true;
  studio.on("POST", "/api/complete", hanging);
  VarnuProcess p = VarnuProcess::start(options({"ask", "q"}));
  // Seeing the text proves the request is under way; an earlier signal would test startup instead.
  ASSERT_TRUE(p.waitForStdout("Hel"));
  p.interrupt();
  p.interrupt();
  RunResult r = p.wait();
  // Zero means the process exited by itself and was not killed by either signal.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Hel\n");
  EXPECT_EQ(r.err, "varnu: context canceled\n");
}

TEST_F(AskPlan, ChecksBeforeAnythingIsSent) {
  project.write("a.txt", "a\n");
  // The cases stop at different checks: "rust" is refused as a suite name, while "go" passes that
  // check and fails for want of a terminal. A prompt of blanks counts as missing, and 0-3 is
  // refused because lines start at 1.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"ask"}, "provide a prompt"},
      {{"plan", "-f", "a.txt", "  "}, "provide a prompt"},
      {{"ask", "--verify", "rust", "q"}, "choose python, go, node, or npm for --verify"},
      {{"ask", "--verify", "go", "q"},
       "reviewing a test result requires an interactive terminal"},
      {{"edit", "--compare-tests", "-f", "a.txt", "t"},
       "--compare-tests requires --verify with a test suite"},
      {{"edit", "--revision-model", "gpu", "-f", "a.txt", "t"},
       "revision options require --verify with a test suite"},
      {{"edit", "--revision-from-original", "-f", "a.txt", "t"},
       "revision options require --verify with a test suite"},
      {{"edit", "--move", "a.txt:b.txt", "--reference", "a.txt"},
       "enter an edit task to use read-only references"},
      {{"edit", "task"}, "select an existing file or specify a new file path"},
      {{"ask", "-f", "a.txt:0-3", "q"}, "use path:START-END to select up to 160 inclusive lines"},
      {{"ask", "-f", ".env", "q"}, "cannot share path \".env\""},
      {{"edit", "--reference", "a.txt", "-f", "a.txt", "t"},
       "choose only one file role and selection for \"a.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = runVarnu(options(c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varnu: " + c.error + "\n");
  }
  // One server serves all the cases, so a single look at the end covers them.
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(AskPlan, WithoutSettingsAskSaysToLogIn) {
  RunOptions o = options({"ask", "q"});
  // Replaces the prepared environment with one to which no token or server is added.
  o.env = home.env();
  RunResult r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: run varnu login first\n");
}

TEST_F(AskPlan, NinthFileOptionFailsAtParsing) {
  std::vector<std::string> args = {"ask"};
  // Eight files are accepted, so the error must name the ninth, f9.txt. None of them exists, which
  // shows that the count is checked before files are read.
  for (int i = 1; i <= 9; ++i) {
    args.push_back("-f");
    args.push_back("f" + std::to_string(i) + ".txt");
  }
  args.push_back("q");
  RunResult r = runVarnu(options(args));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("select at most eight files"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Usage of ask:"), std::string::npos);
  // Cutting from the last "varnu: " to the end requires the error to be the final line, after the
  // usage text.
  EXPECT_EQ(r.err.substr(r.err.rfind("varnu: ")),
            "varnu: invalid value \"f9.txt\" for flag -f: select at most eight files\n");
}

}  // namespace
}  // namespace varnu::testing
