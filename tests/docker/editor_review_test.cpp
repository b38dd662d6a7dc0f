// The editor protocol's test-driven decisions against the test Docker engine:
// a failed verification blocks apply until a revision passes, and the test
// evidence of a question waits for its one decision line.
#include <gtest/gtest.h>

#include <optional>

#include "calc_project.h"
#include "engine.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Each test holds a conversation with `varnu editor --stdio` over a pipe, with the fake studio as
// the model server and a committed project whose own test fails. The request is the first line of
// input, and decisions follow as later lines through type().
class DockerEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    requireImage("python");
    commitCalcProject(project);
  }
  VarnuProcess start(const std::string& members) {
    RunOptions o;
    o.args = {"editor", "--stdio"};
    o.cwd = project.path();
    o.env = dockerEnv(home.path(), tmp.path(), {});
    o.stdinMode = StdinMode::kPipe;
    // `members` is spliced into the JSON object as raw text, so callers pass comma-separated
    // members without the outer braces. The newline ends the request while the pipe stays open for
    // decisions.
    o.stdinText = R"({"server":")" + studio.origin() + R"(","token":")" + kToken + R"(",)" +
                  members + "}\n";
    o.timeoutMs = 150000;
    return VarnuProcess::start(o);
  }
  // The review identifier of the newest event of `kind` once it is complete.
  static std::string reviewOf(VarnuProcess& p, const std::string& kind) {
    // The marker ends just after the opening quote of the identifier, so `at` is its first
    // character and the next 26 are taken. If the event does not show up, the result is empty,
    // which is why callers assert the length before they use it.
    const std::string marker = R"({"kind":")" + kind + R"(","review":")";
    if (!p.waitForStdout(marker, 120000)) return "";
    std::string out = p.out();
    size_t at = out.rfind(marker) + marker.size();
    return out.substr(at, 26);
  }

  FakeStudio studio;
  TempDir home, tmp;
  ProjectFixture project{true};
};

TEST_F(DockerEditor, AFailedRunBlocksApplyUntilARevisionPasses) {
  // The first reply only adds a comment, so add(1, 2) still gives -1 instead of 3 and the test
  // fails. The second reply, used for the revision, corrects the return line.
  studio.onSequence("POST", "/api/complete",
                    {Answer::reply(kCommentOnly), Answer::reply(kFix)});
  VarnuProcess p = start(R"("action":"edit","model":"local","prompt":"fix add","files":["calc.py"])");
  std::string first = reviewOf(p, "review");
  ASSERT_EQ(first.size(), 26u) << p.err();
  p.type(R"({"action":"verify","review":")" + first + R"(","profile":"python"})" "\n");
  ASSERT_TRUE(p.waitForStdout("\"kind\":\"verification\"", 120000)) << p.err();
  ASSERT_TRUE(p.waitForStdout("\"requiredProfile\":\"python\"", 5000)) << p.out();
  EXPECT_NE(p.out().find(R"("feedback":")"), std::string::npos) << p.out();

  p.type(R"({"action":"revise","review":")" + first +
         R"(","feedback":"add must return the sum"})" "\n");
  std::string second = reviewOf(p, "revised");
  ASSERT_EQ(second.size(), 26u) << p.out() << p.err();
  EXPECT_NE(second, first);
  // The first identifier is stale now; the revised review applies.
  p.type(R"({"action":"apply","review":")" + second + R"("})" "\n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Both edits are in the file, so the revision builds on the first proposal. Built on the
  // committed file alone, it would lack the `# sum` comment.
  EXPECT_EQ(project.read("calc.py"), "def add(a, b):  # sum\n    return a + b\n");
  size_t revised = r.out.find(R"({"kind":"revised")");
  ASSERT_NE(revised, std::string::npos);
  // Cut out the revised event alone, up to its newline, because the earlier verification event in
  // the same output does contain requiredProfile and would break the check for its absence.
  std::string line = r.out.substr(revised, r.out.find('\n', revised) - revised);
  // No second verify line was typed, so a result inside this event shows that the revision was
  // tested as part of revising.
  EXPECT_NE(line.find(R"("result":{"output":")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("exitCode":0})"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("model":"local")"), std::string::npos) << line;
  EXPECT_EQ(line.find("requiredProfile"), std::string::npos) << line;
  EXPECT_TRUE(r.out.ends_with(
      R"("history":[{"role":"user","content":"fix add"},)"
      R"({"role":"assistant","content":"Applied the approved changes to calc.py."}]})" "\n"))
      << r.out;
  // Index 1 is the second model request, the one made for the revision, and the typed feedback
  // must have reached it.
  EXPECT_NE(studio.requests().at(1).body.find("add must return the sum"), std::string::npos);
}

TEST_F(DockerEditor, ApplyAfterAFailedVerifyIsRefused) {
  studio.on("POST", "/api/complete", Answer::reply(kCommentOnly));
  VarnuProcess p = start(R"("action":"edit","model":"local","prompt":"fix add","files":["calc.py"])");
  std::string id = reviewOf(p, "review");
  ASSERT_EQ(id.size(), 26u) << p.err();
  p.type(R"({"action":"verify","review":")" + id + R"(","profile":"python","compare":true})" "\n");
  ASSERT_TRUE(p.waitForStdout("\"kind\":\"verification\"", 120000)) << p.err();
  // The identifier is valid and current here, so the failed run is the only ground for the refusal
  // checked below.
  p.type(R"({"action":"apply","review":")" + id + R"("})" "\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: a successful verification is required after a failed run\n");
  EXPECT_NE(r.out.find(R"("baseline":{"output":")"), std::string::npos) << r.out;
  EXPECT_EQ(project.read("calc.py"), kBroken);
}

TEST_F(DockerEditor, QuestionEvidenceIsSentOnlyAfterItsDecision) {
  studio.on("POST", "/api/complete", Answer::reply("Because."));
  VarnuProcess p = start(R"("action":"ask","model":"local","prompt":"why","files":["calc.py"],)"
                         R"("testProfile":"python")");
  std::string id = reviewOf(p, "test-evidence");
  ASSERT_EQ(id.size(), 26u) << p.err();
  // This has to be checked before the decision is typed: the evidence is ready, but the model must
  // not have been asked yet.
  EXPECT_TRUE(studio.requests().empty());
  p.type(R"({"action":"send-test-evidence","review":")" + id + R"("})" "\n");
  RunResult r = p.wait();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Exit code 1 belongs to the project's failing test. It is evidence for the question and not an
  // error of the command, which itself ends with 0.
  EXPECT_NE(r.out.find(R"("testEvidence":{"profile":"python","exitCode":1,"output":")"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"kind":"answer","text":"Because.")"), std::string::npos) << r.out;
  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_NE(studio.requests()[0].body.find(R"("testEvidence":{"profile":"python","exitCode":1)"),
            std::string::npos);
}

TEST_F(DockerEditor, ABadLineOrTheEndOfInputDuringTheTestCancelsTheQuestion) {
  studio.on("POST", "/api/complete", Answer::reply("Because."));
  for (bool badLine : {true, false}) {
    SCOPED_TRACE(badLine ? "bad line" : "end of input");
    VarnuProcess p = start(R"("action":"ask","model":"local","prompt":"why","files":["calc.py"],)"
                           R"("testProfile":"python")");
    // Neither pass waits for an event first, so the input arrives while the question's test is
    // still to be run or running. In the first pass the bad line is written before the close and
    // is therefore read first.
    if (badLine) p.type("not a decision\n");
    p.closeStdin();
    RunResult r = p.wait();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Whichever step the cancellation stopped, it is what is reported.
    EXPECT_TRUE(r.err.starts_with("varnu: ") && r.err.ends_with("context canceled\n")) << r.err;
  }
  // Both passes share one studio, so a single check after the loop shows that neither question
  // reached the model.
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace varnu::testing
