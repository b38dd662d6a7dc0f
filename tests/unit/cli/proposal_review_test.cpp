// The printed proposal, the lines after an apply, the review without a
// console, and selections following applied changes.
#include "cli/terminal_review.h"

#include <gtest/gtest.h>

#include "base/writer.h"
#include "support/fixtures.h"

namespace varnu::cli {
namespace {

// Builds a plain edit. Tests that need a creation, a removal or half of a move set the flags,
// partner and selection themselves.
project::Change change(std::string path, std::string before, std::string after) {
  project::Change c;
  c.Before.Path = std::move(path);
  c.Before.Content = std::move(before);
  c.Before.mode = 0644;
  c.After = std::move(after);
  return c;
}

// A move carries its text once, in the source, and names the target only by path.
project::fileMove moveOf(std::string source, std::string text, std::string target) {
  project::fileMove m;
  m.source.Path = std::move(source);
  m.source.Content = std::move(text);
  m.source.mode = 0644;
  m.target = std::move(target);
  m.identity = "1:2:3:4";
  return m;
}

// Holds one edit, one move and one removal, so a single plan covers the three kinds of operation.
// The escape byte in the summary and the bell byte in the new text are there for the sanitising
// checks.
project::EditPlan samplePlan() {
  project::EditPlan plan;
  plan.Summary = "Tidy \x1b[2J up.";
  plan.Changes = {change("a.py", "x = 1\n", "x = \"\x07\"\n")};
  plan.Moves = {moveOf("b.py", "b\n", "lib/b.py")};
  project::Change removal = change("c.py", "c\n", "");
  removal.Remove = true;
  plan.Removals = {removal};
  return plan;
}

// The order is fixed: summary, edits, moves, removals. A move prints as the new file's diff, the
// Move line and the old file's diff.
TEST(PrintProposal, SummaryOperationsAndSanitisedDiffs) {
  base::StringWriter out;
  ASSERT_TRUE(printProposal(samplePlan(), out));
  // Only the control byte is replaced with U+FFFD. The [2J after the escape stays as harmless
  // plain text, and file content in a diff gets the same treatment as the summary.
  EXPECT_EQ(out.text(),
            "Tidy \xEF\xBF\xBD[2J up.\n"
            "--- a.py\n+++ a.py\n@@ from line 1 @@\n-x = 1\n+x = \"\xEF\xBF\xBD\"\n"
            "--- /dev/null\n+++ lib/b.py\n@@ from line 1 @@\n+b\n"
            "Move b.py to lib/b.py\n"
            "--- b.py\n+++ /dev/null\n@@ from line 1 @@\n-b\n"
            "Remove c.py\n"
            "--- c.py\n+++ /dev/null\n@@ from line 1 @@\n-c\n");

  base::StringWriter quiet;
  ASSERT_TRUE(printProposal(project::EditPlan{}, quiet));
  EXPECT_EQ(quiet.text(), "");
}

TEST(PrintApplied, OneLinePerWrittenFile) {
  // Edits, moves and removals come back as one list. The move must end up as a single Moved line,
  // not as a creation and a removal.
  auto changes = samplePlan().workspaceChanges();
  ASSERT_TRUE(changes);
  project::Change created = change("new.py", "", "n\n");
  created.Create = true;
  changes->push_back(created);
  base::StringWriter out;
  ASSERT_TRUE(printApplied(*changes, out));
  EXPECT_EQ(out.text(),
            "Updated a.py\n"
            "Moved b.py to lib/b.py\n"
            "Removed c.py\n"
            "Created new.py\n");
}

// Runs the terminal review with captured output. The members are built in the order declared, so
// out and err must come before io, and io before ui.
class Review : public ::testing::Test {
 protected:
  base::Result<ReviewOutcome> run(const project::EditPlan& plan) {
    return review(base::Context::background(), {}, session, plan, wire::Request{}, {}, ui);
  }
  codingSession session;
  base::StringWriter out, err;
  Streams io{out, err};
  TerminalInteraction ui{io, nullptr};  // no line reader: no console
};

// Declining for want of a console is a normal outcome and not an error. The whole proposal is
// still printed first, which is why the output ends with the last diff line and then the notice.
TEST_F(Review, WithoutAConsoleTheChangeIsDeclined) {
  auto outcome = run(samplePlan());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->reply,
            "The user declined the proposed edits. The files were left unchanged.");
  EXPECT_TRUE(outcome->applied.empty());
  EXPECT_TRUE(out.text().ends_with("-c\nChange was not applied.\n")) << out.text();
  EXPECT_EQ(err.text(), "");
}

// The reply returned to the caller and the line printed for the user differ slightly in wording,
// so they are checked separately.
TEST_F(Review, NothingProposed) {
  project::EditPlan plan;
  plan.Summary = "Nothing to do.";
  auto outcome = run(plan);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->reply, "No file changes were proposed.");
  EXPECT_EQ(out.text(), "Nothing to do.\nNo file changes proposed.\n");
}

// The configured test profile makes the review run a test before it asks for approval. The output
// must stop at the Running line, with no notice about declining after it.
TEST_F(Review, ATestThatCannotRunEndsTheReviewBeforeApproval) {
  testing::TempDir folder, noTools;
  platform::RootDir root = *platform::RootDir::open(folder.path());
  // The session keeps only a pointer, so this local root has to outlive the run.
  session.root = &root;
  session.editTestProfile = "python";
  // PATH names an empty folder, so no docker program can be found even on a machine that has one.
  testing::ScopedEnv path("PATH", noTools.path());
  auto outcome = run(samplePlan());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "verification requires a local Docker engine and the docker CLI on PATH");
  EXPECT_TRUE(out.text().ends_with("Running python verification in local Docker\u2026\n"))
      << out.text();
}

// A face that answers from a script and notes what the flow reported.
class ScriptedFace final : public ReviewFace {
 public:
  explicit ScriptedFace(std::vector<ReviewDecision> script) : script_(std::move(script)) {}

  base::Status nothingProposed(const project::EditPlan&) override { return note("nothing"); }
  base::Status proposed(const ReviewState&) override { return note("proposed"); }
  // Notes the required profile before it answers, so required gains an entry even when the script
  // has run out and the answer is the end of decisions.
  base::Result<ReviewDecision> decide(const base::Context&, const ReviewState& state) override {
    required.push_back(state.requiredProfile());
    if (next_ == script_.size()) return ReviewDecision::end();
    return script_[next_++];
  }
  base::Status tested(const base::Context&, const ReviewState& state) override {
    // Reads lastTest without a check, so the flow must have stored the test's outcome before it
    // reports the test.
    return note("tested " + state.lastTest->profile +
                (state.lastTest->error ? " error" : " ran"));
  }
  base::Status revised(const ReviewState&) override { return note("revised"); }
  base::Status revisionFailed(const base::Error& error) override {
    return note("revision failed: " + error.message());
  }
  base::Status applied(const std::vector<project::Change>&, std::string_view) override {
    return note("applied");
  }
  base::Status discarded(std::string_view reply) override {
    return note("discarded: " + std::string(reply));
  }

  std::vector<std::string> reports;
  std::vector<std::string> required;  // the required profile at each decision

 private:
  // Always succeeds, so a report from this face never stops the flow and any error in a test comes
  // from the review itself.
  base::Status note(std::string text) {
    reports.push_back(std::move(text));
    return {};
  }
  std::vector<ReviewDecision> script_;
  size_t next_ = 0;
};

// Offers an empty history and keeps each recorded exchange, which lets a test tell a review that
// recorded its reply from one that did not.
class RecordingBench final : public Workbench {
 public:
  std::vector<wire::Message> messages() const override { return {}; }
  std::string notes() const override { return {}; }
  void record(std::string_view prompt, std::string_view reply) override {
    exchanges.emplace_back(prompt, reply);
  }
  std::vector<std::pair<std::string, std::string>> exchanges;
};

// The review's rules hold for every face. A test that cannot run (no docker
// on PATH) is a failed test: it must be repeated with the same suite before
// anything is applied, and it leaves no diagnostic to revise with.
class ReviewRules : public ::testing::Test {
 protected:
  // Each run gets a fresh plan. The recorded prompt is passed apart from the request, and it is
  // the one the workbench is given.
  base::Result<ReviewOutcome> run(ScriptedFace& face, const wire::Request& request) {
    return reviewProposal(base::Context::background(),
                          ReviewInput{.root = &root,
                                      .sources = sources,
                                      .request = request,
                                      .plan = samplePlan(),
                                      .recordedPrompt = "tidy",
                                      .workbench = &bench},
                          face);
  }
  testing::TempDir folder, noTools;
  platform::RootDir root = *platform::RootDir::open(folder.path());
  // Declared after noTools because it needs that folder's path. Members are destroyed in reverse,
  // so PATH is restored before the folder is removed.
  testing::ScopedEnv path{"PATH", noTools.path()};
  std::vector<project::Snapshot> sources;
  RecordingBench bench;
};

TEST_F(ReviewRules, AFailedTestBlocksApplyAndOtherSuites) {
  // Each decision follows a failed python test. Suite go exists but is not the one that failed,
  // while ruby is no suite at all and gets its own message even though python is the one required.
  const std::vector<std::pair<ReviewDecision, std::string>> refused = {
      {ReviewDecision::apply(), "a successful verification is required after a failed run"},
      {ReviewDecision::verify("go", false),
       "repeat the failed verification suite before approving this proposal"},
      {ReviewDecision::verify("ruby", false),
       "choose the Python, Go, Node.js, or npm verification suite"},
  };
  for (const auto& [decision, message] : refused) {
    ScriptedFace face({ReviewDecision::verify("python", false), decision});
    auto outcome = run(face, wire::Request{.Prompt = "tidy"});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), message);
    // The refused decision ends the review with an error, so nothing is reported after the test.
    EXPECT_EQ(face.reports, (std::vector<std::string>{"proposed", "tested python error"}));
    // Nothing is required at the first decision. After the failed run the second one sees python.
    EXPECT_EQ(face.required, (std::vector<std::string>{"", "python"}));
  }
  EXPECT_TRUE(bench.exchanges.empty());
}

TEST_F(ReviewRules, ARevisionWithoutDiagnosticStaysOpenThenDiscards) {
  // The first revision is refused because no test has run, the second because the test that could
  // not start left nothing to revise with. Neither refusal ends the review, so the script reaches
  // its discard.
  ScriptedFace face({ReviewDecision::revise("fix it", {}),
                     ReviewDecision::verify("python", true),
                     ReviewDecision::revise("fix it", {}), ReviewDecision::discard()});
  auto outcome = run(face, wire::Request{.Prompt = "tidy"});
  ASSERT_TRUE(outcome) << outcome.error().message();
  const std::string refusal =
      "revision failed: Review the diagnostic from a failed test before revising.";
  EXPECT_EQ(face.reports,
            (std::vector<std::string>{"proposed", refusal, "tested python error", refusal,
                                      "discarded: " + std::string(kDeclinedReply)}));
  EXPECT_EQ(outcome->reply, kDeclinedReply);
  // A discard is recorded with the declined reply, unlike a review that ends in an error.
  EXPECT_EQ(bench.exchanges,
            (std::vector<std::pair<std::string, std::string>>{{"tidy", std::string(kDeclinedReply)}}));
}

// An empty script gives the end of decisions at the first question. That succeeds like a discard,
// but with an empty reply, no discarded report and no recorded exchange.
TEST_F(ReviewRules, TheEndOfDecisionsWritesAndRecordsNothing) {
  ScriptedFace face({});
  auto outcome = run(face, wire::Request{});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->reply, "");
  EXPECT_TRUE(outcome->applied.empty());
  EXPECT_EQ(face.reports, (std::vector<std::string>{"proposed"}));
  EXPECT_TRUE(bench.exchanges.empty());
}

TEST(FollowAppliedChanges, SelectionsFollowEditsAndMoves) {
  // The edit added a line within the selection, so 10-20 has to become 10-21. The selection to be
  // updated is spelled src/A.py, so paths match without regard to case and take the spelling of
  // the change.
  project::Change edited = change("src/a.py", "", "");
  edited.Selection = "src/a.py:10-21";
  // A pure move is a creation and a removal that name each other. Neither carries a selection, so
  // b.py:2-3 keeps its range and only the path changes.
  project::Change target = change("lib/b.py", "", "b\n");
  target.Create = true;
  target.Partner = "b.py";
  project::Change source = change("b.py", "b\n", "");
  source.Remove = true;
  source.Partner = "lib/b.py";
  // For a file both moved and edited, the removed half carries the new selection. It replaces path
  // and range together, turning c.py:3-3 into d.py:3-4.
  project::Change movedEdit = change("c.py", "", "");
  movedEdit.Remove = true;
  movedEdit.Partner = "d.py";
  movedEdit.Selection = "d.py:3-4";
  project::Change whole = change("e.py", "e\n", "E\n");

  // B.py has no range and must not gain one. The last entry matches no change and stays as it is,
  // and the order of the list is kept.
  std::vector<std::string> selections = {"src/A.py:10-20", "b.py:2-3", "B.py", "c.py:3-3",
                                         "e.py", "other.py:1-2"};
  followAppliedChanges(selections, {edited, target, source, movedEdit, whole});
  EXPECT_EQ(selections, (std::vector<std::string>{"src/a.py:10-21", "lib/b.py:2-3", "lib/b.py",
                                                  "d.py:3-4", "e.py", "other.py:1-2"}));
}

}  // namespace
}  // namespace varnu::cli
