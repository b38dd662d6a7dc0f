// The printed proposal, the lines after an apply, the review without a
// console, and selections following applied changes.
#include "cli/proposal_review.h"

#include <gtest/gtest.h>

#include "base/writer.h"
#include "support/fixtures.h"

namespace varnu::cli {
namespace {

project::Change change(std::string path, std::string before, std::string after) {
  project::Change c;
  c.before.Path = std::move(path);
  c.before.Content = std::move(before);
  c.before.mode = 0644;
  c.after = std::move(after);
  return c;
}

project::fileMove moveOf(std::string source, std::string text, std::string target) {
  project::fileMove m;
  m.source.Path = std::move(source);
  m.source.Content = std::move(text);
  m.source.mode = 0644;
  m.target = std::move(target);
  m.identity = "1:2:3:4";
  return m;
}

project::EditPlan samplePlan() {
  project::EditPlan plan;
  plan.Summary = "Tidy \x1b[2J up.";
  plan.Changes = {change("a.py", "x = 1\n", "x = \"\x07\"\n")};
  plan.Moves = {moveOf("b.py", "b\n", "lib/b.py")};
  project::Change removal = change("c.py", "c\n", "");
  removal.remove = true;
  plan.Removals = {removal};
  return plan;
}

TEST(PrintProposal, SummaryOperationsAndSanitisedDiffs) {
  base::StringWriter out;
  ASSERT_TRUE(printProposal(samplePlan(), out));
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
  auto changes = samplePlan().workspaceChanges();
  ASSERT_TRUE(changes);
  project::Change created = change("new.py", "", "n\n");
  created.create = true;
  changes->push_back(created);
  base::StringWriter out;
  ASSERT_TRUE(printApplied(*changes, out));
  EXPECT_EQ(out.text(),
            "Updated a.py\n"
            "Moved b.py to lib/b.py\n"
            "Removed c.py\n"
            "Created new.py\n");
}

class Review : public ::testing::Test {
 protected:
  base::Result<ReviewOutcome> run(const project::EditPlan& plan) {
    return review(base::Context::background(), {}, session, plan, wire::Request{}, ui);
  }
  codingSession session;
  base::StringWriter out, err;
  Streams io{out, err};
  TerminalInteraction ui{io, nullptr};  // no line reader: no console
};

TEST_F(Review, WithoutAConsoleTheChangeIsDeclined) {
  auto outcome = run(samplePlan());
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->reply,
            "The user declined the proposed edits. The files were left unchanged.");
  EXPECT_TRUE(outcome->applied.empty());
  EXPECT_TRUE(out.text().ends_with("-c\nChange was not applied.\n")) << out.text();
  EXPECT_EQ(err.text(), "");
}

TEST_F(Review, NothingProposed) {
  project::EditPlan plan;
  plan.Summary = "Nothing to do.";
  auto outcome = run(plan);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->reply, "No file changes were proposed.");
  EXPECT_EQ(out.text(), "Nothing to do.\nNo file changes proposed.\n");
}

TEST_F(Review, ATestThatCannotRunEndsTheReviewBeforeApproval) {
  testing::TempDir folder, noTools;
  platform::RootDir root = *platform::RootDir::open(folder.path());
  session.root = &root;
  session.editTestProfile = "python";
  testing::ScopedEnv path("PATH", noTools.path());
  auto outcome = run(samplePlan());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "verification requires a local Docker engine and the docker CLI on PATH");
  EXPECT_TRUE(out.text().ends_with("Running python verification in local Docker\u2026\n"))
      << out.text();
}

TEST(FollowAppliedChanges, SelectionsFollowEditsAndMoves) {
  project::Change edited = change("src/a.py", "", "");
  edited.selection = "src/a.py:10-21";
  project::Change target = change("lib/b.py", "", "b\n");
  target.create = true;
  target.partner = "b.py";
  project::Change source = change("b.py", "b\n", "");
  source.remove = true;
  source.partner = "lib/b.py";
  project::Change movedEdit = change("c.py", "", "");
  movedEdit.remove = true;
  movedEdit.partner = "d.py";
  movedEdit.selection = "d.py:3-4";
  project::Change whole = change("e.py", "e\n", "E\n");

  std::vector<std::string> selections = {"src/A.py:10-20", "b.py:2-3", "B.py", "c.py:3-3",
                                         "e.py", "other.py:1-2"};
  followAppliedChanges(selections, {edited, target, source, movedEdit, whole});
  EXPECT_EQ(selections, (std::vector<std::string>{"src/a.py:10-21", "lib/b.py:2-3", "lib/b.py",
                                                  "d.py:3-4", "e.py", "other.py:1-2"}));
}

}  // namespace
}  // namespace varnu::cli
