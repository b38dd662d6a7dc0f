// End-to-end tests of undo and recover on the real binary: batches are
// written through the transaction library (or by a killed process), recovery
// states are crafted on disk, and the commands run on a real terminal.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "project/transaction/journal.h"
#include "project/transaction/undo_history.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::testing {
namespace {

// Runs undo and recover as child processes on a temporary project, then compares exit status,
// exact output and the files left on disk. A TxnProject gives the test and its processes the same
// project directory, home, journal and history. The undo tests write batches with apply and answer
// the prompt through undoTyping, or run without a console through runIn. The RecoverCommand tests
// lay out files, stages and a journal by hand before running recover. The last test gets such a
// state from a real writer, held in the middle of its switches and killed.
const std::string kPrompt = "Type UNDO to restore this batch: ";
const std::string kRestored = "Restored the files affected by the last approved edit.\n";
// What the tests that write edit records through the library need under
// Wine: varnu.exe looks for a project's records under its Windows path.
constexpr const char* kLinuxRecords = "edit records filed under the project's Windows path";

// Runs one command to its end in the project, with the project's own home. The default mode gives
// it no console, so undo shows its preview and cancels instead of asking.
RunResult runIn(const TxnProject& p, std::vector<std::string> args, StdinMode mode = StdinMode::kNull,
                const std::string& binary = "") {
  RunOptions o;
  o.binary = binary;
  o.args = std::move(args);
  o.cwd = p.dir.path();
  o.env = p.home.env();
  o.stdinMode = mode;
  return runVarnu(o);
}

// varnu undo on a terminal, answering `answer` at the prompt.
RunResult undoTyping(const TxnProject& p, const std::string& answer) {
  RunOptions o;
  o.args = {"undo"};
  o.cwd = p.dir.path();
  o.env = p.home.env();
  o.stdinMode = StdinMode::kPty;
  VarnuProcess proc = VarnuProcess::start(o);
  // Type only once the prompt is there. If undo fails before asking, the prompt never comes, and
  // the caller gets that result to inspect.
  if (!proc.waitForStderr(kPrompt)) return proc.wait();
  proc.type(answer + "\n");
  return proc.wait();
}

TEST(UndoCommand, WalksBackThroughThreeEdits) {
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  p.write("a.txt", "v0\n");
  // Three separate batches, v0 to v1, v1 to v2 and v2 to v3. The text passes a backslash and an n,
  // which apply turns into a line feed.
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(p.apply({"replace:a.txt=v" + std::to_string(i) + "\\n"}));

  RunResult r = undoTyping(p, "UNDO");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The count is taken before the undo, so it still says 3, and the diff runs from the current v3
  // back to v2.
  EXPECT_EQ(r.out,
            "Undo last approved edit \u00b7 3 saved batches\n"
            "--- a.txt\n+++ a.txt\n@@ from line 1 @@\n-v3\n+v2\n" + kRestored);
  EXPECT_EQ(r.err, kPrompt);
  EXPECT_EQ(p.read("a.txt"), "v2\n");

  // The answer is case-sensitive: "undo" in small letters cancels, and the batch stays in the
  // history.
  r = undoTyping(p, "undo");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Undo last approved edit \u00b7 2 saved batches\n"
                   "--- a.txt\n+++ a.txt\n@@ from line 1 @@\n-v2\n+v1\nUndo cancelled.\n");
  EXPECT_EQ(p.read("a.txt"), "v2\n");

  // Without a console nothing is asked and nothing changes.
  r = runIn(p, {"undo"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("Undo cancelled.\n"));
  // Three batches less the one undone; neither cancelled run used one up.
  EXPECT_EQ(p.history().batches.size(), 2u);

  ASSERT_EQ(undoTyping(p, "UNDO").exitCode, 0);
  r = undoTyping(p, "UNDO");
  // With a single batch left, the title carries no count.
  EXPECT_TRUE(r.out.starts_with("Undo last approved edit\n--- a.txt")) << r.out;
  EXPECT_EQ(p.read("a.txt"), "v0\n");
  r = runIn(p, {"undo"});
  // An empty history is an error with status 1, while a cancelled undo ends with 0.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: there is no saved edit to undo in this project\n");
}

TEST(UndoCommand, UndoesCreationsAndMoves) {
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  p.write("src.txt", "moved text\n");
  // Both changes belong to one batch, so a single UNDO must take back the creation and the move
  // together.
  ASSERT_TRUE(p.apply({"create:notes.md=hello\\n", "move:src.txt>dst.txt"}));
  RunResult r = undoTyping(p, "UNDO");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // A move is previewed as the whole file leaving dst.txt and appearing as src.txt, under one
  // "Move" heading.
  EXPECT_EQ(r.out,
            "Undo last approved edit\n"
            "Remove notes.md\n--- notes.md\n+++ /dev/null\n@@ from line 1 @@\n-hello\n"
            "Move dst.txt to src.txt\n--- dst.txt\n+++ /dev/null\n@@ from line 1 @@\n-moved text\n"
            "--- /dev/null\n+++ src.txt\n@@ from line 1 @@\n+moved text\n" +
                kRestored);
  EXPECT_FALSE(p.exists("notes.md"));
  EXPECT_FALSE(p.exists("dst.txt"));
  EXPECT_EQ(p.read("src.txt"), "moved text\n");
}

TEST(UndoCommand, CreatedFileRewrittenThenUndoneTwiceIsRemoved) {
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  ASSERT_TRUE(p.apply({"create:notes.md=first\\n"}));
  ASSERT_TRUE(p.apply({"replace:notes.md=second\\n"}));
  // Each undo takes back one batch only: the first brings back the text "first", and the second
  // removes the file, since nothing existed before its creation.
  ASSERT_EQ(undoTyping(p, "UNDO").exitCode, 0);
  EXPECT_EQ(p.read("notes.md"), "first\n");
  RunResult r = undoTyping(p, "UNDO");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(p.exists("notes.md"));
}

TEST(UndoCommand, KeepsEightBatches) {
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  p.write("a.txt", "v0\n");
  // Nine batches against a limit of eight: the title below counts 8, and the history still takes
  // one file.
  for (int i = 1; i <= 9; ++i) ASSERT_TRUE(p.apply({"replace:a.txt=v" + std::to_string(i) + "\\n"}));
  RunResult r = runIn(p, {"undo"});
  EXPECT_TRUE(r.out.starts_with("Undo last approved edit \u00b7 8 saved batches\n")) << r.out;
  EXPECT_EQ(p.historyFiles().size(), 1u);
}

TEST(UndoCommand, EditedFileFailsThePreview) {
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  p.write("a.txt", "v0\n");
  ASSERT_TRUE(p.apply({"replace:a.txt=v1\\n"}));
  p.write("a.txt", "mine\n");
  // A terminal is given so that the missing prompt can only come from the failed preview, not from
  // the lack of a console. The exact match on standard error shows that nothing was asked.
  RunResult r = runIn(p, {"undo"}, StdinMode::kPty);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "varnu: \"a.txt\" changed during review. Request a new edit for the current contents\n");
  EXPECT_EQ(p.read("a.txt"), "mine\n");
}

// Recovery states written on disk by hand, as an interrupted batch leaves them.
class RecoverCommand : public ::testing::Test {
 public:  // the crafting steps of the table below use these
  // Reads the identity that a removal's journal entry records. Call it while the file still has
  // its own name; a later rename to the stage keeps the identity.
  std::string identity(const std::string& rel) {
    // ASSERT_TRUE works only in functions that return void, so a failure is recorded here and an
    // empty identity returned.
    auto f = project::readRetainedFile(*p.root, rel);
    EXPECT_TRUE(f) << rel;
    return f ? f->identity : "";
  }
  // The number is the change's index in the journal: stage(2) belongs to the third entry. A
  // crafted stage must use the same index as its entry.
  std::string stage(size_t i) const { return ".varnu-stage-" + id + "-" + std::to_string(i); }
  void saveJournal(const std::vector<project::journalFile>& files) {
    project::editJournal j{id, files, ""};
    // A failure here leaves only this helper; the test that called it carries on.
    ASSERT_TRUE(project::saveRecord(p.journal, j));
  }
  // Static, so that the lambdas in the case table, which capture nothing, can call it without an
  // object.
  static project::journalFile replacement(const std::string& path, const std::string& before,
                                          const std::string& after) {
    return {.Path = path, .Before = before, .After = after, .Mode = 0644};
  }
  TxnProject p;
  // Thirty-two hex digits, shared by the journal and the stage names. One case below drops a digit
  // to make the journal invalid.
  const std::string id = "00112233445566778899aabbccddeeff";
};

TEST_F(RecoverCommand, NothingToRecover) {
  // No edit record is written here, so this test also runs under Wine.
  RunResult r = runIn(p, {"recover"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "No interrupted Varnu edit for this project.\n");
}

TEST_F(RecoverCommand, RollsBackTheFirstTwoOfThreeReplacements) {
  SKIP_UNDER_WINE(kLinuxRecords);
  // a.txt and b.txt already hold their new text, while c.txt holds the old one and its new text
  // still waits in stage 2. One unswitched file is enough to turn the whole batch back.
  p.write("a.txt", "A\n");
  p.write("b.txt", "B\n");
  p.write("c.txt", "c\n");
  p.write(stage(2), "C\n");
  saveJournal({replacement("a.txt", "a\n", "A\n"), replacement("b.txt", "b\n", "B\n"),
               replacement("c.txt", "c\n", "C\n")});
  RunResult r = runIn(p, {"recover"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Interrupted edit rolled back. The project files match their state before the edit.\n");
  EXPECT_EQ(p.read("a.txt"), "a\n");
  EXPECT_EQ(p.read("b.txt"), "b\n");
  EXPECT_EQ(p.read("c.txt"), "c\n");
  // The new text prepared for c.txt must go too, or it would stay in the project as a stray file.
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
  // The first run cleared the journal, so a repeated recover finds nothing and changes nothing.
  EXPECT_EQ(runIn(p, {"recover"}).out, "No interrupted Varnu edit for this project.\n");
}

TEST_F(RecoverCommand, FinishesABatchWhoseSwitchesAllHappened) {
  SKIP_UNDER_WINE(kLinuxRecords);
  p.write("a.txt", "A\n");
  p.write("new.txt", "N\n", 0600);
  // A hard link makes new.txt and its stage one file object. That is how recovery tells a file the
  // batch created from a copy with equal text, which a case further down shows being refused.
  ASSERT_EQ(::link(p.path("new.txt").c_str(), p.path(stage(1)).c_str()), 0);
  p.write("old.txt", "old\n");
  std::string oldIdentity = identity("old.txt");
  // A removal that has happened is a rename to the stage, so the old file still exists under that
  // name.
  ASSERT_EQ(::rename(p.path("old.txt").c_str(), p.path(stage(2)).c_str()), 0);
  // Every entry matches its state after the switch: a.txt has the new text, new.txt is linked to
  // its stage and old.txt has moved away. So recovery finishes the batch instead of turning it
  // back.
  saveJournal({replacement("a.txt", "a\n", "A\n"),
               {.Path = "new.txt", .After = "N\n", .Mode = 0600, .Create = true},
               {.Path = "old.txt", .Before = "old\n", .Mode = 0644, .Remove = true,
                .Identity = oldIdentity}});
  RunResult r = runIn(p, {"recover"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "All approved changes were already written. Recovery record cleared.\n");
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.exists("old.txt"));
  // Finishing also files the batch in the history; without that the edit could not be undone.
  ASSERT_EQ(p.history().batches.size(), 1u);
  // The recorded batch undoes like any other.
  ASSERT_EQ(undoTyping(p, "UNDO").exitCode, 0);
  EXPECT_EQ(p.read("a.txt"), "a\n");
  EXPECT_FALSE(p.exists("new.txt"));
  EXPECT_EQ(p.read("old.txt"), "old\n");
}

TEST_F(RecoverCommand, RemovalStatesAndTheRollbackFromItsStage) {
  SKIP_UNDER_WINE(kLinuxRecords);
  // Removal 0 is still in place; removal 1 was moved to its stage; the
  // replacement 2 never switched.
  p.write("keep.txt", "keep\n");
  p.write("gone.txt", "gone\n");
  p.write("c.txt", "c\n");
  // Both identities are taken before the rename below, while each file can still be read by its
  // own name.
  std::string keepIdentity = identity("keep.txt");
  std::string goneIdentity = identity("gone.txt");
  ASSERT_EQ(::rename(p.path("gone.txt").c_str(), p.path(stage(1)).c_str()), 0);
  saveJournal({{.Path = "keep.txt", .Before = "keep\n", .Mode = 0644, .Remove = true,
                .Identity = keepIdentity},
               {.Path = "gone.txt", .Before = "gone\n", .Mode = 0644, .Remove = true,
                .Identity = goneIdentity},
               replacement("c.txt", "c\n", "C\n")});
  RunResult r = runIn(p, {"recover"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Interrupted edit rolled back. The project files match their state before the edit.\n");
  EXPECT_EQ(p.read("keep.txt"), "keep\n");
  EXPECT_EQ(p.read("gone.txt"), "gone\n");
  // An equal identity shows that the stage was renamed back; writing the journal's old text to a
  // new file would pass the content check but not this one.
  EXPECT_EQ(identity("gone.txt"), goneIdentity);  // the very same file object
  EXPECT_TRUE(p.stages().empty());
}

TEST_F(RecoverCommand, RefusesToGuessAndChangesNothing) {
  SKIP_UNDER_WINE(kLinuxRecords);
  struct Case {
    const char* name;
    // Sets up the state for one case through the fixture it is given, as the lambdas capture
    // nothing.
    std::function<void(RecoverCommand&)> craft;
    std::string error;  // %s: the journal path
  };
  const Case cases[] = {
      {"replacement edited after the interruption",
       [](RecoverCommand& t) {
         t.p.write("a.txt", "A\n");
         // The text is neither the old "b\n" nor the new "B\n", so a rollback would overwrite the
         // user's work. a.txt must stay switched as well.
         t.p.write("b.txt", "the user's\n");
         t.saveJournal({replacement("a.txt", "a\n", "A\n"), replacement("b.txt", "b\n", "B\n")});
       },
       "\"b.txt\" has other changes. Varnu kept the files and recovery data at %s"},
      {"created file replaced by a copy with the same text",
       [](RecoverCommand& t) {
         t.p.write("a.txt", "a\n");
         // Two separate writes give two file objects with the same text and mode, unlike the hard
         // link of a real creation, so equal contents are not accepted as proof.
         t.p.write(t.stage(1), "N\n", 0600);
         t.p.write("new.txt", "N\n", 0600);
         t.saveJournal({replacement("a.txt", "a\n", "A\n"),
                        {.Path = "new.txt", .After = "N\n", .Mode = 0600, .Create = true}});
       },
       "\"new.txt\" has other changes. Varnu kept the files and recovery data at %s"},
      {"written creation without its stage",
       [](RecoverCommand& t) {
         t.p.write("a.txt", "a\n");
         // The text matches the journal, but stage 0 does not exist, so nothing shows that the
         // batch made this file. As a.txt was not switched, a rollback would have to delete it.
         t.p.write("new.txt", "N\n", 0600);
         t.saveJournal({{.Path = "new.txt", .After = "N\n", .Mode = 0600, .Create = true},
                        replacement("a.txt", "a\n", "A\n")});
       },
       "could not verify \"new.txt\" for rollback. Varnu kept the files and recovery data at %s"},
      {"journal over the size limit",
       [](RecoverCommand& t) {
         // One byte more than the limit.
         writeFile(t.p.journal, std::string(project::kJournalRecordLimit + 1, ' '));
       },
       "could not read edit records at %s"},
      {"journal with an unknown key",
       [](RecoverCommand& t) {
         writeFile(t.p.journal, R"({"id":")" + t.id + R"(","files":[],"extra":true})");
       },
       "could not read edit records at %s"},
      {"journal with two values",
       [](RecoverCommand& t) {
         writeFile(t.p.journal, R"({"id":"x","files":[]} {"id":"x","files":[]})");
       },
       "could not read edit records at %s"},
      {"journal with a 31-digit id",
       [](RecoverCommand& t) {
         // 420 is 0644 in decimal, since JSON has no octal numbers. This journal can be parsed and
         // is refused for its contents, hence the longer message.
         writeFile(t.p.journal, R"({"id":")" + t.id.substr(1) +
                                    R"(","files":[{"path":"a.txt","before":"a","after":"b","mode":420}]})");
       },
       "could not read edit records at %s: invalid edit transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.craft(*this);
    // Taken after the crafting and before recover runs, so any difference later is the command's
    // doing.
    auto before = snapshotTree(p.dir.path());
    std::string journalBefore = readFile(p.journal);
    RunResult r = runIn(p, {"recover"});
    EXPECT_EQ(r.exitCode, 1);
    std::string expected = c.error;
    // The journal's path is known only at run time. Each error text needs one %s, because replace
    // throws when find returns npos.
    expected.replace(expected.find("%s"), 2, p.journal);
    EXPECT_EQ(r.err, "varnu: " + expected + "\n");
    EXPECT_EQ(snapshotTree(p.dir.path()), before);
    EXPECT_EQ(readFile(p.journal), journalBefore);
    // The pending record blocks edits and undos until it is dealt with.
    EXPECT_EQ(runIn(p, {"undo"}).err, "varnu: " + std::string(project::kPendingRecoveryMessage) + "\n");
    ::unlink(p.journal.c_str());
    // The cases share one project and one id, so a leftover stage or new.txt would change what the
    // next case sets up.
    for (const auto& s : p.stages()) ::unlink(p.path(s).c_str());
    ::unlink(p.path("new.txt").c_str());
  }
}

// A process killed with SIGKILL in the middle of its switches, then `varnu
// recover`; and a second process while the first holds the lock.
TEST(TransactionProcesses, KilledApplyIsRecoveredAndASecondWriterIsRefused) {
  // Follows one batch through a hold, a kill and a recovery. The order matters: the refusals need
  // the writer alive and holding the lock, and the recovery needs it dead.
  SKIP_UNDER_WINE(kLinuxRecords);
  TxnProject p;
  p.write("a.txt", "alpha\n");
  p.write("b.txt", "bravo\n");
  p.write("c.txt", "charlie\n");
  const std::string log = p.home.home() + "/failpoints.log";
  RunOptions o;
  o.binary = TXN_DRIVER;
  // c.txt is left out so that the second writer can aim at a file this batch doesn't touch; its
  // refusal then comes from the lock and not from a conflict.
  o.args = {"apply", "replace:a.txt=A\\n", "replace:b.txt=B\\n", "create:n.txt=N\\n"};
  o.cwd = p.dir.path();
  // The writer holds at its first switch (the release file is never made)
  // until it is killed below.
  o.env = p.home.env({{"VARNU_TEST_HOLD_AT", "switched:1"},
                      {"VARNU_TEST_HOLD_UNTIL", p.home.home() + "/never"},
                      {"VARNU_TEST_FAILPOINT_LOG", log}});
  VarnuProcess writer = VarnuProcess::start(o);
  auto passed = [&](const std::string& name) {
    // The log is opened afresh on each call to see lines added since. Before the writer creates
    // it, the open fails, no line is read and the answer is false.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line == name) return true;
    }
    return false;
  };
  // Polls for up to 3000 times 20 ms, about a minute, and stops as soon as the switch is logged.
  for (int i = 0; i < 3000 && !passed("switched:1"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Going on without this line could kill the writer before its first switch, with no half-written
  // batch to recover.
  ASSERT_TRUE(passed("switched:1"));

  // Meanwhile: a second writer, undo and recover all fail at once. A writer
  // that waited for the lock would wait for the held one and then succeed.
  RunOptions second = o;
  second.args = {"apply", "replace:c.txt=C\\n"};
  // The options were copied from the held writer, so the environment is replaced; with the hold
  // variables still set, this process could stop at the same point.
  second.env = p.home.env();
  RunResult refused = runVarnu(second);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "txn_driver: another Varnu edit is writing to this project\n");
  EXPECT_EQ(p.read("c.txt"), "charlie\n");
  for (const char* command : {"undo", "recover"}) {
    RunResult r = runIn(p, {command});
    EXPECT_EQ(r.err, "varnu: another Varnu edit is writing to this project\n") << command;
  }

  ::kill(writer.pid(), SIGKILL);
  // Waiting confirms that the writer is gone before the next commands run. SIGKILL can't be
  // caught, so it had no chance to clean up.
  RunResult killed = writer.wait();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(p.read("a.txt"), "A\n");  // part-way: switched files are new
  EXPECT_TRUE(p.journalExists());
  // The message is now about the pending record and no longer about another writer: the lock ended
  // with the process, while the journal stayed.
  RunResult blocked = runIn(p, {"undo"});
  EXPECT_EQ(blocked.err, "varnu: " + std::string(project::kPendingRecoveryMessage) + "\n");

  RunResult r = runIn(p, {"recover"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Either outcome is accepted here; the checks below make sure that the files agree with one of
  // them.
  EXPECT_TRUE(r.out == "Interrupted edit rolled back. The project files match their state before "
                       "the edit.\n" ||
              r.out == "All approved changes were already written. Recovery record cleared.\n")
      << r.out;
  // a.txt decides which way it went, and the other files must follow. If it is "alpha\n", b.txt is
  // "bravo\n" and n.txt is absent; otherwise b.txt is "B\n" and n.txt exists.
  bool rolledBack = p.read("a.txt") == "alpha\n";
  EXPECT_EQ(p.read("b.txt"), rolledBack ? "bravo\n" : "B\n");
  EXPECT_EQ(p.exists("n.txt"), !rolledBack);
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
  // The edit refused earlier now goes through, so neither the lock nor the record blocks the
  // project any more.
  ASSERT_TRUE(p.apply({"replace:c.txt=C\\n"}));
  EXPECT_EQ(p.read("c.txt"), "C\n");
}

}  // namespace
}  // namespace varnu::testing
