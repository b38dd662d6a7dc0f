/*
 * Follows file moves and removals from the strings a user enters to the ordered list of changes to
 * apply. The FileOperations tests run on a real temporary directory, because preparing a plan
 * reads the sources and looks at the destinations. The WorkspaceChanges and CombineFileOperations
 * tests build plans by hand, since those steps work on the plan's data alone. There the operations
 * meet the text edits, and conflicts between the two are refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "project/proposal/edit_plan.h"
#include "project/proposal/proposal_format.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

using testing::TempDir;
using testing::writeFile;

// SetUp fills the directory before opening it as the root. project_ is declared before root_, so
// the root is released first, while the directory still exists.
class FileOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    write("a.txt", "alpha\n");
    write("b.txt", "beta\n");
    write("src/c.txt", "gamma\n");
    // The length is given because the text starts with a NUL byte, which would otherwise end it at
    // once and leave an empty file.
    write("bin.dat", std::string("\x00\x01", 2));
    ::chmod(at("src/c.txt").c_str(), 0640);
    root_ = std::make_unique<platform::RootDir>(*platform::RootDir::open(project_.path()));
  }
  std::string at(const std::string& rel) const { return project_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& text) { writeFile(at(rel), text); }
  const platform::RootDir& root() const { return *root_; }

  TempDir project_;
  std::unique_ptr<platform::RootDir> root_;
};

TEST_F(FileOperations, RefusedOperations) {
  // Each move counts as two paths, so two moves and one removal make five. That limit is reported
  // although gone1 does not exist, so it comes before any file is read. Paths that differ only in
  // case count as the same, and a destination may not serve as the source of another move. Removal
  // paths are cleaned first, which is why ./a.txt is reported as a.txt.
  struct Case {
    std::vector<std::string> moves, removals;
    std::string error;  // a prefix for errors that end with a system message
  } cases[] = {
      {{"a.txt:x1", "b.txt:x2"}, {"gone1"},
       "an edit can change up to four paths, including both ends of each move"},
      {{}, {"g1", "g2", "g3", "g4", "g5"},
       "an edit can change up to four paths, including both ends of each move"},
      {{"a.txt"}, {}, "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{"a.txt:"}, {}, "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{"a.txt:A.TXT"}, {}, "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{"a.txt:new.txt", "new.txt:c2.txt"}, {},
       "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{"a.txt:n1.txt", "A.txt:n2.txt"}, {},
       "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{".env:x.txt"}, {}, "use distinct relative paths for each SOURCE:DESTINATION move"},
      {{"a.txt:b.txt"}, {}, "\"b.txt\" already exists. Select it as an existing file to edit"},
      {{"a.txt:nodir/x.txt"}, {}, "\"nodir/x.txt\" needs an existing regular parent directory"},
      {{"missing.txt:x.txt"}, {}, "could not read move source \"missing.txt\": "},
      {{"bin.dat:x.txt"}, {}, "\"bin.dat\" must contain supported UTF-8 text"},
      {{"a.txt:x.txt"}, {"./a.txt"},
       "enter distinct project-relative move and removal paths: new file path listed more than "
       "once: \"a.txt\""},
      {{}, {"b.txt", "B.TXT"},
       "enter distinct project-relative move and removal paths: new file path listed more than "
       "once: \"B.TXT\""},
      {{}, {".env"},
       "enter distinct project-relative move and removal paths: invalid relative path for a new "
       "file: \".env\""},
      {{}, {"missing.txt"}, "could not read removal target \"missing.txt\": "},
      {{}, {"src"}, "could not read removal target \"src\": undo requires a regular file"},
      {{}, {"bin.dat"}, "\"bin.dat\" must contain supported UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto plan = PrepareFileOperations(root(), c.moves, c.removals);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message().substr(0, c.error.size()), c.error);
    // A prefix ending in a colon and space has to be followed by the system's reason, whose
    // wording is left open here.
    if (c.error.ends_with(": ")) {
      EXPECT_GT(plan.error().message().size(), c.error.size());
    }
  }
  // Three moves would be six paths and so break the four-path limit as well; calling PrepareMoves
  // directly shows its own limit of two.
  auto three = PrepareMoves(root(), {"a.txt:x1", "b.txt:x2", "src/c.txt:x3"});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "an edit can move up to two files");
}

TEST_F(FileOperations, PreparedMovesAndRemovals) {
  // Spaces around either path, a leading dot segment and backslashes are all accepted and
  // normalised to plain relative paths.
  auto plan = PrepareFileOperations(root(), {"  .\\src\\c.txt : src/d.txt "}, {" ./b.txt"});
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->Summary, "Move and remove the selected files.");
  EXPECT_TRUE(plan->Changes.empty());
  ASSERT_EQ(plan->Moves.size(), 1u);
  const fileMove& move = plan->Moves[0];
  EXPECT_EQ(move.source.Path, "src/c.txt");
  EXPECT_EQ(move.source.Content, "gamma\n");
  // The permissions set in SetUp are recorded with the source, so the file can keep them at its
  // new place.
  EXPECT_EQ(move.source.mode, 0640u);
  EXPECT_FALSE(move.source.HasRange());
  EXPECT_EQ(move.target, "src/d.txt");
  EXPECT_FALSE(move.identity.empty());
  ASSERT_EQ(plan->Removals.size(), 1u);
  const Change& removal = plan->Removals[0];
  EXPECT_EQ(removal.Path(), "b.txt");
  EXPECT_EQ(removal.Before.Content, "beta\n");
  EXPECT_TRUE(removal.Remove);
  EXPECT_FALSE(removal.Identity.empty());

  // Two moves use all four allowed paths. The summary wording depends on which of the two lists
  // has entries.
  auto moves = PrepareFileOperations(root(), {"a.txt:x.txt", "b.txt:src/y.txt"}, {});
  ASSERT_TRUE(moves) << moves.error().message();
  EXPECT_EQ(moves->Summary, "Move the selected files.");
  EXPECT_EQ(moves->Moves.size(), 2u);

  auto removals = PrepareFileOperations(root(), {}, {"a.txt", "src/c.txt"});
  ASSERT_TRUE(removals) << removals.error().message();
  EXPECT_EQ(removals->Summary, "Remove the selected files.");
  EXPECT_EQ(removals->Removals.size(), 2u);

  // Asking for no operations is not an error; it gives a plan with an empty summary.
  auto none = PrepareFileOperations(root(), {}, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Summary, "");
}

TEST_F(FileOperations, TargetsAgainstTheRequest) {
  auto plan = PrepareFileOperations(root(), {"a.txt:src/d.txt"}, {"b.txt"});
  ASSERT_TRUE(plan) << plan.error().message();
  Snapshot selectedA;
  selectedA.Path = "a.txt";
  Snapshot selectedB;
  selectedB.Path = "B.txt";
  // The source of a move may stay selected for the model, since its text can still be edited
  // before the move. A file to be removed may not.
  EXPECT_TRUE(plan->ValidateOperationTargets({selectedA}, {"src/e.txt"}));
  // Both checks ignore case, but the messages differ in spelling: a taken destination is quoted as
  // the request wrote it, a removed file as the plan has it.
  auto destination = plan->ValidateOperationTargets({}, {"SRC/D.txt"});
  ASSERT_FALSE(destination);
  EXPECT_EQ(destination.error().message(), "\"SRC/D.txt\" is already a move destination");
  auto removed = plan->ValidateOperationTargets({selectedA, selectedB}, {});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "deselect \"b.txt\" from model context before removing it");
}

TEST_F(FileOperations, InstructionsForTheModel) {
  auto plan = PrepareFileOperations(root(), {"a.txt:src/d.txt"}, {"b.txt", "src/c.txt"});
  ASSERT_TRUE(plan) << plan.error().message();
  // The text opens with two line feeds so that it can be appended to other instructions, and moves
  // come before removals.
  EXPECT_EQ(plan->FileOperationInstructions(),
            "\n\nThe user plans these local file moves after the approved text edits:\n"
            "- \"a.txt\" to \"src/d.txt\"\n"
            "Update references in the selected files as appropriate. Use the current source "
            "path for text edits to a file being moved. The client performs the moves."
            "\n\nThe client will remove these files after approval. Update references in the "
            "selected files if needed:\n"
            "- \"b.txt\"\n"
            "- \"src/c.txt\"\n");
  // A plan without operations adds nothing, so the result can be appended without a test.
  EXPECT_EQ(EditPlan{}.FileOperationInstructions(), "");
}

// The mode counts in these tests: a move is refused when its source's mode differs from that of
// the edit.
Snapshot file(std::string path, std::string content, uint32_t mode = 0644) {
  Snapshot s;
  s.Path = std::move(path);
  s.Content = std::move(content);
  s.mode = mode;
  return s;
}

Change edit(std::string path, std::string before, std::string after) {
  Change c;
  c.Before = file(std::move(path), std::move(before));
  c.After = std::move(after);
  return c;
}

fileMove moveOf(Snapshot source, std::string target) {
  fileMove m;
  m.source = std::move(source);
  m.target = std::move(target);
  // A fixed marker that lets the tests see the identity carried from the move to the change that
  // removes the source.
  m.identity = "1:2:3:4";
  return m;
}

Change removalOf(std::string path) {
  Change c;
  c.Before = file(std::move(path), "old\n");
  c.Remove = true;
  c.Identity = "5:6:7:8";
  return c;
}

std::vector<std::string> paths(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const Change& c : changes) out.push_back(c.Path());
  return out;
}

// Edits come first, then each move as the creation of its destination followed by the removal of
// its source, then the plain removals. Applied in this order, the moved text exists at the new
// path before the old one goes.
TEST(WorkspaceChanges, OrderOfEditsMovesAndRemovals) {
  EditPlan plan;
  plan.Changes = {edit("a.go", "a\n", "A\n")};
  plan.Moves = {moveOf(file("b.go", "b\n", 0755), "c/b.go")};
  plan.Removals = {removalOf("d.go")};
  auto changes = plan.workspaceChanges();
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(paths(*changes), (std::vector<std::string>{"a.go", "c/b.go", "b.go", "d.go"}));
  EXPECT_EQ(AppliedSummary(*changes), "Applied the approved changes to a.go, c/b.go, b.go, d.go.");
  const Change& target = (*changes)[1];
  EXPECT_TRUE(target.Create);
  EXPECT_FALSE(target.Remove);
  EXPECT_EQ(target.After, "b\n");
  // The created file has no earlier content, but its Before still carries the source's mode, 0755,
  // so the permissions travel with the move.
  EXPECT_EQ(target.Before.mode, 0755u);
  EXPECT_EQ(target.Before.Content, "");
  EXPECT_EQ(target.Partner, "b.go");
  const Change& source = (*changes)[2];
  EXPECT_TRUE(source.Remove);
  EXPECT_EQ(source.Before, plan.Moves[0].source);
  EXPECT_EQ(source.Partner, "c/b.go");
  EXPECT_EQ(source.Identity, "1:2:3:4");
  EXPECT_EQ(source.Selection, "");
  EXPECT_EQ((*changes)[3], plan.Removals[0]);

  // Without operations the changes are returned as they are.
  EditPlan edits;
  edits.Changes = {edit("x", "1\n", "2\n")};
  EXPECT_EQ(*edits.workspaceChanges(), edits.Changes);
}

TEST(WorkspaceChanges, AMovedFileTakesItsEditAndSelection) {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
  auto selected = file("a.py", text).excerpt(10, 20);
  ASSERT_TRUE(selected);
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "new " + std::to_string(i) + "\n";
  auto edited = replace(*selected, twelve);
  ASSERT_TRUE(edited) << edited.error().message();
  ASSERT_EQ(edited->Selection, "a.py:10-21");

  EditPlan plan;
  plan.Changes = {*edited};
  // The move holds the file as read in full, while the edit came from an excerpt; the two must
  // still be recognised as the same source.
  plan.Moves = {moveOf(file("a.py", text), "b.py")};
  auto changes = plan.workspaceChanges();
  ASSERT_TRUE(changes) << changes.error().message();
  // The edit does not remain as a change of its own. Its new text goes to the destination, and
  // a.py is left with the removal only.
  ASSERT_EQ(paths(*changes), (std::vector<std::string>{"b.py", "a.py"}));
  EXPECT_EQ((*changes)[0].After, edited->After);
  EXPECT_TRUE((*changes)[0].Create);
  // The selection follows the text to its new path with the same line numbers, while Before keeps
  // the original text of the removed file.
  EXPECT_EQ((*changes)[1].Selection, "b.py:10-21");
  EXPECT_EQ((*changes)[1].Before.Content, text);
}

TEST(WorkspaceChanges, Conflicts) {
  const Snapshot source = file("a.py", "a\n");
  Change created = edit("a.py", "", "new\n");
  created.Create = true;
  // Path and content equal the move's source and only the mode differs, 0600 against 0644, which
  // is enough to count as changed.
  Change otherMode = edit("a.py", "a\n", "b\n");
  otherMode.Before.mode = 0600;
  // Every case is combined with the same move from a.py to b.py. Destinations and removals are
  // matched without regard to case, and the messages use the spelling of the edit. In the last
  // case two edits, two ends of the move and one removal add up to five paths.
  struct Case {
    std::string name;
    std::vector<Change> changes;
    std::vector<Change> removals;
    std::string error;
  } cases[] = {
      {"edit of the destination", {edit("B.py", "x\n", "y\n")}, {},
       "\"B.py\" is reserved as the destination of a move"},
      {"source changed since it was read", {edit("a.py", "a2\n", "b\n")}, {},
       "\"a.py\" changed while preparing its move"},
      {"source with other permissions", {otherMode}, {}, "\"a.py\" changed while preparing its move"},
      {"creation on the source", {created}, {}, "\"a.py\" changed while preparing its move"},
      {"edit of a removed file", {edit("D.py", "old\n", "new\n")}, {removalOf("d.py")},
       "\"D.py\" is already marked for removal"},
      {"two edits, a move and a removal",
       {edit("x.py", "1\n", "2\n"), edit("y.py", "1\n", "2\n")}, {removalOf("d.py")},
       "an edit can change up to four paths, including both ends of each move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditPlan plan;
    plan.Changes = c.changes;
    plan.Moves = {moveOf(source, "b.py")};
    plan.Removals = c.removals;
    auto changes = plan.workspaceChanges();
    ASSERT_FALSE(changes);
    EXPECT_EQ(changes.error().message(), c.error);
  }
  // Two edits and one move are exactly four paths.
  EditPlan four;
  four.Changes = {edit("x.py", "1\n", "2\n"), edit("y.py", "1\n", "2\n")};
  four.Moves = {moveOf(source, "b.py")};
  auto changes = four.workspaceChanges();
  ASSERT_TRUE(changes) << changes.error().message();
  EXPECT_EQ(changes->size(), 4u);
}

TEST(CombineFileOperations, SummaryAndValidation) {
  EditPlan operations;
  operations.Summary = "Remove the selected files.";
  operations.Removals = {removalOf("d.py")};

  // With no summary in the proposal, the one from the operations is used, so the user still sees a
  // description.
  auto quiet = CombineFileOperations(EditPlan{}, operations);
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(quiet->Summary, "Remove the selected files.");
  EXPECT_TRUE(quiet->Changes.empty());
  EXPECT_EQ(quiet->Removals, operations.Removals);

  EditPlan proposal;
  proposal.Summary = "Drop the helper.";
  proposal.Changes = {edit("a.py", "1\n", "2\n")};
  proposal.References = {wire::Source{"r.md", "r\n", 0, 0}};
  auto combined = CombineFileOperations(proposal, operations);
  ASSERT_TRUE(combined) << combined.error().message();
  // A summary that came with the proposal wins over the generic one.
  EXPECT_EQ(combined->Summary, "Drop the helper.");
  EXPECT_EQ(combined->Changes, proposal.Changes);
  EXPECT_EQ(combined->References, proposal.References);
  EXPECT_EQ(paths(*combined->workspaceChanges()), (std::vector<std::string>{"a.py", "d.py"}));

  // The conflict is reported while combining, with the message that workspaceChanges gives, so a
  // bad pair is refused before anyone asks for the list of changes.
  proposal.Changes = {edit("D.py", "old\n", "new\n")};
  auto refused = CombineFileOperations(proposal, operations);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "\"D.py\" is already marked for removal");
}

}  // namespace
}  // namespace varnu::project
