// The undo history: the eight-batch cap and pruning, creation links that
// follow rewritten and removed files, the record checks, and undo's checks.
#include "project/transaction/undo_history.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "project/transaction/failpoint.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::project {
namespace {

using testing::TxnProject;

// Checks the undo history by applying batches through the shared fixture and comparing the ids,
// file texts and record files they leave. Some tests save altered records at paths derived from
// the journal, or delete one, to see what the next read reports; another swaps a file in the
// middle of a batch through the failpoint hook. The last test needs no files and works on an
// editJournal value. Batches are listed oldest first, so back() is the one that the next undo
// takes.
TEST(UndoHistory, KeepsEightBatchesAndOneHistoryRecord) {
  TxnProject p;
  p.write("a.txt", "v0\n");
  std::vector<std::string> ids;
  for (int i = 1; i <= 9; ++i) {
    // The doubled backslash hands over the two characters "\n", which the operation parser turns
    // into a line feed.
    ASSERT_TRUE(p.apply({"replace:a.txt=v" + std::to_string(i) + "\\n"}));
    ids.push_back(p.history().batches.back().ID);
    EXPECT_EQ(p.historyFiles().size(), 1u) << "after edit " << i;
  }
  auto history = p.history();
  ASSERT_EQ(history.batches.size(), 8u);
  // Nine edits with eight kept drop ids[0], so the oldest batch left is that of edit 2.
  EXPECT_EQ(history.batches.front().ID, ids[1]);
  // With i = 9 the preview counts 8 batches and the undo restores v8; with i = 2 it counts 1 and
  // restores v1. The text v0 is out of reach, because the first batch was pruned.
  for (int i = 9; i >= 2; --i) {
    auto preview = PreviewUndo(*p.root);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(preview->count, size_t(i - 1));
    ASSERT_TRUE(Undo(*p.root, preview->id));
    EXPECT_EQ(p.read("a.txt"), "v" + std::to_string(i - 1) + "\n");
    // The bound is not an equality because the last undo leaves no history file at all.
    EXPECT_LE(p.historyFiles().size(), 1u);
  }
  auto none = PreviewUndo(*p.root);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "there is no saved edit to undo in this project");
  EXPECT_TRUE(p.historyFiles().empty());
}

// A file created by one batch and rewritten or removed by later ones can still
// be taken away by undoing its creation.
TEST(UndoHistory, CreationLinksFollowTheFile) {
  const std::vector<std::vector<std::string>> laterEdits = {
      {"replace:notes.md=second\\n"},
      {"remove:notes.md"},
      {"replace:notes.md=second\\n", "replace:a.txt=A\\n"},
  };
  for (const auto& later : laterEdits) {
    SCOPED_TRACE(later[0]);
    TxnProject p;
    p.write("a.txt", "a\n");
    ASSERT_TRUE(p.apply({"create:notes.md=first\\n"}));
    auto applied = p.apply(later);
    ASSERT_TRUE(applied) << applied.error().message();
    auto h = p.history();
    ASSERT_EQ(h.batches.size(), 2u);
    if (later[0].starts_with("remove")) {
      // After a removal there is no file whose identity could be recorded, so the removing batch
      // names the creating batch by its id.
      EXPECT_EQ(h.batches[1].Files[0].PriorCreation, h.batches[0].ID);
    } else {
      // A rewrite moves the creation's recorded identity to the file it wrote.
      auto now = readRetainedFile(*p.root, "notes.md");
      ASSERT_TRUE(now);
      EXPECT_EQ(h.batches[0].Files[0].Identity, now->identity);
      EXPECT_TRUE(h.batches[1].Files[0].PriorCreation.empty());
    }
    auto undone = p.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(p.read("notes.md"), "first\n");
    // The second undo takes the creation back. It has to accept the file that the first undo
    // restored as the one the creation made.
    undone = p.undo();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_FALSE(p.exists("notes.md"));
    // In the third case the later batch had also changed a.txt to "A", so this shows that both of
    // its files were undone.
    EXPECT_EQ(p.read("a.txt"), "a\n");
    EXPECT_TRUE(p.history().batches.empty());
    EXPECT_TRUE(p.stages().empty());
  }
}

TEST(UndoHistory, UndoChecksTheProjectAndTheNewestBatch) {
  TxnProject p;
  p.write("a.txt", "a\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=b\\n"}));
  auto preview = PreviewUndo(*p.root);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->changes.size(), 1u);
  // The diff runs in the direction of the undo: the current "b" goes and the earlier "a" returns.
  EXPECT_EQ(preview->changes[0].Diff, "--- a.txt\n+++ a.txt\n@@ from line 1 @@\n-b\n+a\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=c\\n"}));
  auto stale = Undo(*p.root, preview->id);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(),
            "a newer edit was saved. Review the latest edit before undoing it");
  // The newest batch wrote "c"; a text from outside the history makes the preview refuse, and
  // neither the file nor the two batches change.
  p.write("a.txt", "user\n");
  auto changed = PreviewUndo(*p.root);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "\"a.txt\" changed during review. Request a new edit for the current contents");
  EXPECT_EQ(p.read("a.txt"), "user\n");
  EXPECT_EQ(p.history().batches.size(), 2u);
}

TEST(UndoHistory, RecordChecks) {
  TxnProject p;
  p.write("a.txt", "a\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=b\\n"}));
  ASSERT_TRUE(p.apply({"replace:a.txt=c\\n"}));
  const undoHistory good = p.history();
  const std::string undoPath = undoRecordPath(p.journal);
  // The history record's name carries the id of the newest batch, while the undo record's path
  // depends on the journal alone.
  const std::string pastPath = historyRecordPath(p.journal, good.batches.back().ID);
  struct Case {
    const char* name;
    std::function<void(undoHistory&, editJournal&)> change;
    std::string error;
  };
  // The nine-batch case repeats ids too, yet it expects the mismatch message, so the expected
  // texts also fix which check answers first.
  const Case cases[] = {
      {"undo record marked as an undo",
       [](undoHistory&, editJournal& u) { u.UndoOf = std::string(32, 'a'); },
       "the saved undo record is invalid"},
      {"undo record differs", [](undoHistory&, editJournal& u) { u.Files[0].After = "x\n"; },
       "the saved undo history does not match its latest edit"},
      {"nine batches",
       [](undoHistory& h, editJournal&) {
         while (h.batches.size() < 9) h.batches.insert(h.batches.begin(), h.batches.front());
       },
       "the saved undo history does not match its latest edit"},
      {"repeated id",
       [](undoHistory& h, editJournal&) { h.batches.insert(h.batches.begin(), h.batches.back()); },
       "the saved undo history is invalid"},
      {"undo batch in the history",
       [](undoHistory& h, editJournal&) { h.batches[0].UndoOf = std::string(32, 'b'); },
       "the saved undo history is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh copies, and u is copied before the change, so altering one
    // record leaves the other as it was.
    undoHistory h = good;
    editJournal u = h.batches.back();
    c.change(h, u);
    ASSERT_TRUE(saveRecord(pastPath, h));
    ASSERT_TRUE(saveRecord(undoPath, u));
    auto read = readUndoHistory(p.journal);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.error);
  }
  ASSERT_TRUE(saveRecord(pastPath, good));
  ASSERT_TRUE(saveRecord(undoPath, good.batches.back()));
  EXPECT_EQ(p.history().batches.size(), 2u);
  // Without its history record the undo record alone is the history.
  ASSERT_EQ(::unlink(pastPath.c_str()), 0);
  EXPECT_EQ(p.history().batches.size(), 1u);
}

TEST(UndoHistory, DeletedUndoRecordLeavesAStaleHistoryThatTheNextFinishPrunes) {
  TxnProject p;
  p.write("a.txt", "a\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=b\\n"}));
  ASSERT_EQ(::unlink(undoRecordPath(p.journal).c_str()), 0);
  EXPECT_TRUE(p.history().batches.empty());
  // The history record is still on disk but no longer counts, since the undo record it belongs to
  // is gone.
  EXPECT_EQ(p.historyFiles().size(), 1u);
  ASSERT_TRUE(p.apply({"replace:a.txt=c\\n"}));
  // The new batch starts a history of its own: the count is 1, not 2, and the stale file has been
  // replaced.
  EXPECT_EQ(p.history().batches.size(), 1u);
  EXPECT_EQ(p.historyFiles().size(), 1u);
  // Ids are 32 characters long and end the file name.
  EXPECT_EQ(p.historyFiles()[0].substr(p.historyFiles()[0].size() - 32),
            p.history().batches[0].ID);
}

// When a created file is swapped for a copy before the batch is recorded, an
// undo could no longer be proven safe: the history is dropped, files stay.
TEST(UndoHistory, CreatedFileReplacedBeforeFinishDropsTheHistory) {
  TxnProject p;
  p.write("a.txt", "a\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=b\\n"}));
  setFailpointHook([&](std::string_view name) {
    if (name == "switched:1") {
      ::unlink(p.path("new.txt").c_str());
      // The text is the same as the batch wrote, so comparing contents alone would not notice the
      // swap.
      p.write("new.txt", "n\n", 0600);
    }
    return true;
  });
  auto applied = p.apply({"replace:a.txt=c\\n", "create:new.txt=n\\n"});
  // The hook captures p by reference, so it is cleared before an assertion can leave the test.
  setFailpointHook(nullptr);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(p.read("a.txt"), "c\n");
  EXPECT_EQ(p.read("new.txt"), "n\n");
  // The earlier batch on a.txt is lost as well: the whole history goes, not just the batch that
  // failed the check.
  EXPECT_TRUE(p.history().batches.empty());
  EXPECT_TRUE(p.historyFiles().empty());
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
}

TEST(UndoHistory, InverseSwapsTextsAndKindsAndKeepsRemovalLinks) {
  editJournal batch{std::string(32, 'a'),
                    {journalFile{.Path = "a", .Before = "1", .After = "2", .Mode = 0644,
                                 .PriorCreation = std::string(32, 'c'), .PriorIdentity = "p",
                                 .WrittenIdentity = "w"},
                     journalFile{.Path = "n", .After = "x", .Mode = 0600, .Create = true,
                                 .Identity = "i"},
                     journalFile{.Path = "r", .Before = "y", .Mode = 0644, .Remove = true,
                                 .Identity = "p2", .PriorCreation = std::string(32, 'd'),
                                 .PriorIdentity = "p2"}},
                    ""};
  auto inv = batch.inverse();
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->UndoOf, batch.ID);
  EXPECT_NE(inv->ID, batch.ID);
  // The rewrite loses its links and identities. The creation becomes a removal that keeps the
  // identity of the file to remove. The removal becomes a creation that keeps its prior links but
  // has no identity yet.
  const journalFile expected[] = {
      {.Path = "a", .Before = "2", .After = "1", .Mode = 0644},
      {.Path = "n", .Before = "x", .Mode = 0600, .Remove = true, .Identity = "i"},
      {.Path = "r", .After = "y", .Mode = 0644, .Create = true,
       .PriorCreation = std::string(32, 'd'), .PriorIdentity = "p2"},
  };
  ASSERT_EQ(inv->Files.size(), 3u);
  // Whole values are compared, so a field not named in the expected entry must have its default
  // value.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(inv->Files[i], expected[i]) << i;
}

}  // namespace
}  // namespace varnu::project
