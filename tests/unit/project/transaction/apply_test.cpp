// Applying batches: the switches, the checks against concurrent changes made
// by a real write at the exact step, rolling back, and the messages.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "project/transaction/failpoint.h"
#include "project/transaction/journal.h"
#include "project/transaction/recovery.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::project {
namespace {

using testing::TxnProject;

// A hook that runs `action` once when the failpoint `at` is passed.
struct HookAt {
  // The hook outlives the constructor's arguments, so it owns both. Returning true lets the batch
  // go on; false would inject a failure at that point.
  HookAt(std::string at, std::function<void()> action) {
    setFailpointHook([at = std::move(at), action = std::move(action)](std::string_view name) {
      if (name == at) action();
      return true;
    });
  }
  // Removes the hook at the end of the enclosing block, before the action's captured locals go out
  // of scope and before later calls could trigger it.
  ~HookAt() { setFailpointHook(nullptr); }
};

// Another program's edits, made through plain paths.
void replaceWithCopy(const TxnProject& p, const std::string& rel) {
  // Text and mode must be read before the unlink. The result is a new file with the same bytes and
  // bits, which only a check of the file's identity can notice.
  std::string text = p.read(rel);
  mode_t mode = p.mode(rel);
  ASSERT_EQ(::unlink(p.path(rel).c_str()), 0);
  p.write(rel, text, mode);
}

struct Modification {
  const char* name;
  std::function<void(const TxnProject&, const std::string&)> apply;
};
// Each entry changes something different: the text, the mode, or the file object behind the name.
const Modification kModifications[] = {
    {"content", [](const TxnProject& p, const std::string& rel) { p.write(rel, "theirs\n", p.mode(rel)); }},
    {"permission bits alone",
     [](const TxnProject& p, const std::string& rel) { ::chmod(p.path(rel).c_str(), 0444); }},
    {"copy with the same text", replaceWithCopy},
};

class ApplyTest : public ::testing::Test {
 protected:
  // Some loops call this again between cases to put the files back, so it must work on a project
  // that already has them.
  void SetUp() override {
    p.write("a.txt", "alpha\n");
    p.write("c.txt", "charlie\n");
    p.write("old.txt", "old\n");
    ::mkdir(p.path("sub").c_str(), 0755);
    p.write("b.txt", "bravo\n", 0640);
  }
  // Besides the files, a refused batch may leave neither a stage nor a journal record.
  void expectUntouched() {
    EXPECT_EQ(p.read("a.txt"), "alpha\n");
    EXPECT_EQ(p.read("c.txt"), "charlie\n");
    EXPECT_EQ(p.read("old.txt"), "old\n");
    EXPECT_EQ(p.read("b.txt"), "bravo\n");
    EXPECT_FALSE(p.exists("new.txt"));
    EXPECT_FALSE(p.exists("sub/b.txt"));
    EXPECT_TRUE(p.stages().empty());
    EXPECT_FALSE(p.journalExists());
  }
  TxnProject p;
};

TEST_F(ApplyTest, WritesReplacementCreationAndMoveAsOneBatch) {
  // The operations hold a backslash and an n as two characters, and the written files show a real
  // newline in their place.
  ASSERT_TRUE(p.apply({"replace:a.txt=ALPHA\\n", "create:new.txt=fresh\\n", "move:b.txt>sub/b.txt"}));
  EXPECT_EQ(p.read("a.txt"), "ALPHA\n");
  EXPECT_EQ(p.read("new.txt"), "fresh\n");
  // A created file gets 0600, while the moved one below keeps the 0640 from SetUp.
  EXPECT_EQ(p.mode("new.txt"), 0600u);
  EXPECT_EQ(p.read("sub/b.txt"), "bravo\n");
  EXPECT_EQ(p.mode("sub/b.txt"), 0640u);
  EXPECT_FALSE(p.exists("b.txt"));
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
  auto history = p.history();
  ASSERT_EQ(history.batches.size(), 1u);
  EXPECT_FALSE(history.batches[0].Files[1].Identity.empty());  // the created file is known
  // A history record is named after the journal file, followed by ".past-" and the batch ID.
  EXPECT_EQ(p.historyFiles(), std::vector<std::string>{
                                  p.journal.substr(p.journal.rfind('/') + 1) + ".past-" +
                                  history.batches[0].ID});
}

// The flushes a batch needs: the journal record and its folder, each staged
// file, each folder of the batch after the switches, and the two history
// records each with their folder.
TEST_F(ApplyTest, FlushesOnlyWhatTheCrashSafetyNeeds) {
  size_t before = fsyncCount();
  ASSERT_TRUE(p.apply({"replace:a.txt=A\\n", "create:new.txt=N\\n", "move:b.txt>b2.txt"}));
  // The counter runs on across batches, hence the difference. Two for the journal record and its
  // folder, three staged files, one folder because all paths lie in the project root, and two
  // history records with their folder each make 10.
  EXPECT_EQ(fsyncCount() - before, 2u + 3u + 1u + 4u);
}

TEST_F(ApplyTest, RemovalGoesThroughItsStageWhichIsDeletedAtTheEnd) {
  std::vector<std::string> seen;
  std::string moved;
  // The number in a failpoint name is the position of the operation in the batch, from 0, so this
  // stops at the removal and looks at the disk in between.
  setFailpointHook([&](std::string_view name) {
    if (name == "moved-away:1") {
      seen = p.stages();
      if (!seen.empty()) moved = p.read(seen[0]);
    }
    return true;
  });
  auto applied = p.apply({"replace:a.txt=A\\n", "remove:old.txt"});
  // The hook refers to local variables, so it is cleared before an assertion can leave the test.
  setFailpointHook(nullptr);
  ASSERT_TRUE(applied) << applied.error().message();
  // The replacement's stage is already a.txt; the moved-away file remains.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].substr(0, 13), ".varnu-stage-");
  EXPECT_EQ(seen[0].substr(seen[0].size() - 2), "-1");
  EXPECT_EQ(moved, "old\n");
  EXPECT_FALSE(p.exists("old.txt"));
  EXPECT_TRUE(p.stages().empty());
}

// Between review and approval: the first check fails before the journal record.
TEST_F(ApplyTest, ChangeBeforeApplyTouchesNothing) {
  struct Case {
    const char* target;
    std::vector<std::string> ops;
    std::string message;
  };
  // Replacements and retained files have separate messages. Removals and moves belong to the
  // second group, which also compares the identity of the file.
  const std::string review = " changed during review. Request a new edit for the current contents";
  const std::string retained =
      " changed since the approved edit. Varnu kept the current project files";
  for (const auto& mod : kModifications) {
    const Case cases[] = {
        {"a.txt", {"replace:a.txt=A\\n"}, "\"a.txt\"" + review},
        {"old.txt", {"replace:a.txt=A\\n", "remove:old.txt"}, "\"old.txt\"" + retained},
        {"b.txt", {"move:b.txt>sub/b.txt"}, "\"b.txt\"" + retained},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mod.name) + " of " + c.target);
      // A replacement is checked by content and bits only: a copy with the same
      // text is the same file to it.
      bool caught = !(std::string(mod.name) == "copy with the same text" &&
                      std::string(c.target) == "a.txt");
      // The changes record the approved state, so they have to be built before the other program's
      // edit.
      auto changes = p.changes(c.ops);
      ASSERT_TRUE(changes);
      mod.apply(p, c.target);
      std::string changed = p.read(c.target);
      auto applied = Apply(*p.root, *changes, {});
      if (caught) {
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), c.message);
        // When a.txt is itself the target it holds the other program's text, which the next check
        // covers.
        if (c.target != std::string("a.txt")) {
          EXPECT_EQ(p.read("a.txt"), "alpha\n");
        }
        EXPECT_EQ(p.read(c.target), changed);
        EXPECT_FALSE(p.journalExists());
        EXPECT_TRUE(p.stages().empty());
      } else {
        EXPECT_TRUE(applied);
        // The accepted copy was really replaced, so undo takes the batch back before the next
        // case.
        ASSERT_TRUE(p.undo());
      }
      SetUp();
    }
  }
}

TEST_F(ApplyTest, CreationTargetThatAppearedIsNeverOverwritten) {
  auto changes = p.changes({"replace:a.txt=A\\n", "create:new.txt=mine\\n"});
  ASSERT_TRUE(changes);
  {
    // The failpoint lies between the first switch and the second, after the checks at the start
    // have passed. The creation therefore has to detect the file at the moment it takes the name.
    HookAt hook("switched:0", [&] { p.write("new.txt", "theirs\n"); });
    auto applied = Apply(*p.root, *changes, {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(),
              "\"new.txt\" already exists. Select it as an existing file to edit");
  }
  EXPECT_EQ(p.read("new.txt"), "theirs\n");
  EXPECT_EQ(p.read("a.txt"), "alpha\n");  // rolled back
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
}

// The third file is changed just before its switch: the first two go back.
TEST_F(ApplyTest, ChangeDuringTheBatchRollsBackTheSwitchedFiles) {
  struct Case {
    std::vector<std::string> ops;
    const char* target;
    std::string message;
  };
  const Case cases[] = {
      {{"replace:a.txt=A\\n", "replace:c.txt=C\\n", "replace:old.txt=O\\n"}, "old.txt",
       "\"old.txt\" changed during review. Request a new edit for the current contents"},
      {{"replace:a.txt=A\\n", "create:new.txt=N\\n", "remove:old.txt"}, "old.txt",
       "\"old.txt\" changed since the approved edit. Varnu kept the current project files"},
  };
  for (const auto& c : cases) {
    for (const auto& mod : kModifications) {
      if (std::string(mod.name) == "copy with the same text" &&
          c.ops[2].rfind("replace", 0) == 0) {
        continue;  // replacements compare content and bits only
      }
      SCOPED_TRACE(std::string(mod.name) + " before " + c.ops[2]);
      auto changes = p.changes(c.ops);
      ASSERT_TRUE(changes);
      std::string changed;
      {
        // Operations 0 and 1 are switched at this point and operation 2 is still to come, so the
        // change is met with two files to take back.
        HookAt hook("switched:1", [&] {
          mod.apply(p, c.target);
          changed = p.read(c.target);
        });
        auto applied = Apply(*p.root, *changes, {});
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().message(), c.message);
      }
      EXPECT_EQ(p.read("a.txt"), "alpha\n");
      EXPECT_EQ(p.read("c.txt"), "charlie\n");
      EXPECT_FALSE(p.exists("new.txt"));
      // Rolling back must not restore the target to its approved text, since the version on disk
      // is the other program's work.
      EXPECT_EQ(p.read(c.target), changed);
      EXPECT_TRUE(p.stages().empty());
      EXPECT_FALSE(p.journalExists());
      // A batch that was rolled back leaves no history entry, so undo has nothing to act on.
      EXPECT_TRUE(p.history().batches.empty());
      ::unlink(p.path(c.target).c_str());
      // The target was unlinked first, so it is created anew and takes neither text nor permission
      // bits from this case.
      SetUp();
    }
  }
}

// A file changed after it was moved to its stage is put back, changed, and
// the batch rolls back.
TEST_F(ApplyTest, MovedAwayFileThatChangedIsLinkedBack) {
  auto changes = p.changes({"replace:a.txt=A\\n", "remove:old.txt"});
  ASSERT_TRUE(changes);
  {
    // Writing through the stage name acts like a program that still had old.txt open when it was
    // moved away. The name no longer leads to the file, but the data can still change.
    HookAt hook("moved-away:1", [&] {
      auto stages = p.stages();
      for (const auto& s : stages) {
        // The suffix picks the stage of operation 1, the removal.
        if (s.ends_with("-1")) {
          int fd = ::open(p.path(s).c_str(), O_WRONLY | O_APPEND);
          ASSERT_EQ(::write(fd, "more\n", 5), 5);
          ::close(fd);
        }
      }
    });
    auto applied = Apply(*p.root, *changes, {});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(),
              "\"old.txt\" changed since the approved edit. Varnu kept the current project files");
  }
  EXPECT_EQ(p.read("old.txt"), "old\nmore\n");
  EXPECT_EQ(p.read("a.txt"), "alpha\n");
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
}

// A rollback that meets a file changed after its switch stops and keeps
// everything for recovery, which then refuses to guess.
TEST_F(ApplyTest, FailedRollbackKeepsTheRecordForRecovery) {
  auto changes = p.changes({"replace:a.txt=A\\n", "replace:c.txt=C\\n", "replace:old.txt=O\\n"});
  ASSERT_TRUE(changes);
  {
    // a.txt and c.txt are already switched and old.txt is not. The edit of old.txt makes the batch
    // fail. The rollback runs from the last switch to the first, so c.txt is restored and then
    // a.txt stops it.
    HookAt hook("switched:1", [&] {
      p.write("a.txt", "edited after the switch\n");
      p.write("old.txt", "theirs\n");
    });
    auto applied = Apply(*p.root, *changes, {});
    ASSERT_FALSE(applied);
    // The cause of the failure comes first, then on its own line the reason why the rollback
    // stopped.
    EXPECT_EQ(applied.error().message(),
              "\"old.txt\" changed during review. Request a new edit for the current contents\n"
              "could not roll back the entire edit. Recover it using Varnu: \"a.txt\" changed "
              "during review. Request a new edit for the current contents");
  }
  EXPECT_TRUE(p.journalExists());
  EXPECT_EQ(p.read("c.txt"), "charlie\n");  // restored before the failure
  // A pending record blocks every new batch, even one for c.txt, which is already back in its old
  // state.
  auto again = p.apply({"replace:c.txt=X\\n"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), std::string(kPendingRecoveryMessage));
  auto recovered = Recover(*p.root);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message(),
            "\"a.txt\" has other changes. Varnu kept the files and recovery data at " + p.journal);
  EXPECT_TRUE(p.journalExists());
  // The third file was never switched but is not in its old state either:
  // recovery does not guess about it. Once the user puts both files in a
  // state of the batch, recovery completes.
  p.write("a.txt", "A\n");
  // a.txt now matches the new state of the batch, which recovery can take back, so it gets as far
  // as old.txt.
  recovered = Recover(*p.root);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message(),
            "\"old.txt\" has other changes. Varnu kept the files and recovery data at " +
                p.journal);
  p.write("old.txt", "old\n");
  // With a.txt in its new state and the others in their old one, the batch is half done and
  // recovery goes backwards.
  recovered = Recover(*p.root);
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered,
            "Interrupted edit rolled back. The project files match their state before the edit.");
  EXPECT_EQ(p.read("a.txt"), "alpha\n");
  EXPECT_EQ(p.read("old.txt"), "old\n");
  EXPECT_TRUE(p.stages().empty());
}

TEST_F(ApplyTest, FinishFailureLeavesTheNewStateForRecovery) {
  // Returning false injects the failure after all files are switched and their folders flushed.
  // From there the batch is not rolled back.
  setFailpointHook([](std::string_view name) { return name != "folders-synced"; });
  auto applied = p.apply({"replace:a.txt=A\\n", "create:new.txt=N\\n"});
  setFailpointHook(nullptr);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(),
            "the file changes were written. Run recovery to finish the transaction: injected "
            "failure at folders-synced");
  EXPECT_EQ(p.read("a.txt"), "A\n");
  EXPECT_TRUE(p.journalExists());
  // All files are in their new state, so recovery finishes the batch instead of reversing it.
  auto recovered = Recover(*p.root);
  ASSERT_TRUE(recovered) << recovered.error().message();
  EXPECT_EQ(*recovered, "All approved changes were already written. Recovery record cleared.");
  // Recovery also leaves the batch in the history, which the undo below depends on.
  EXPECT_EQ(p.history().batches.size(), 1u);
  EXPECT_TRUE(p.stages().empty());
  ASSERT_TRUE(p.undo());
  EXPECT_EQ(p.read("a.txt"), "alpha\n");
  EXPECT_FALSE(p.exists("new.txt"));
}

TEST_F(ApplyTest, RefusedBatchesTouchNothing) {
  {
    // The lock is held until the end of the block. Without that release the later calls would fail
    // on the lock and not for their own reasons.
    auto lock = lockEdits(*p.root);
    ASSERT_TRUE(lock);
    auto applied = p.apply({"replace:a.txt=A\\n"});
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message(), "another Varnu edit is writing to this project");
  }
  expectUntouched();
  // Five operations are refused as a batch before the first of them is written.
  auto five = p.apply({"replace:a.txt=A\\n", "replace:c.txt=C\\n", "create:n1.txt=x",
                       "create:n2.txt=x", "create:n3.txt=x"});
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().message(), "invalid edit transaction");
  expectUntouched();
  // One default source, whose zero coordinates stand for the whole file. Its text differs from
  // "charlie\n" on disk, so the reference counts as changed although a.txt itself could be
  // replaced.
  auto references = std::vector<wire::Source>{{}};
  references[0].Path = "c.txt";
  references[0].Content = "what the model saw\n";
  auto changes = p.changes({"replace:a.txt=A\\n"});
  auto applied = Apply(*p.root, *changes, references);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(),
            "read-only reference \"c.txt\" changed. Request a fresh proposal");
  expectUntouched();
}

}  // namespace
}  // namespace varnu::project
