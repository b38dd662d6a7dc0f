// Crash safety: a real process runs a batch and is killed with SIGKILL at each
// of its failpoints in turn; recovery must then leave every file of the batch
// wholly old or wholly new (never a mix), no stage and no journal record, and
// an undo history that still undoes everything back to where the project began.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "support/runner.h"
#include "unit/project/transaction/transaction_fixture.h"

namespace varnu::project {
namespace {

using testing::TxnProject;
using FileStates = std::map<std::string, std::optional<std::string>>;

// Runs batches in child processes that are killed at a chosen failpoint, then checks what recovery
// makes of the remains. failpointsOf first runs a scenario to its end to learn how many failpoints
// it passes; the tests then repeat it once per failpoint, each time in a fresh project. A second
// child recovers, and checkRecovered compares the files with the scenario's two states, counts the
// history and undoes it down to the baseline. These three texts are compared whole with the output
// of recover, so a change of wording there must be made here too.
const std::string kRolledBack =
    "Interrupted edit rolled back. The project files match their state before the edit.\n";
const std::string kRolledForward =
    "All approved changes were already written. Recovery record cleared.\n";
const std::string kNothing = "No interrupted Varnu edit for this project.\n";

// The three maps of one scenario list the same paths, because statesOf takes its keys from before
// and the result is compared with after and baseline as a whole. A path that should be absent is
// listed with nullopt, not left out.
struct Scenario {
  const char* name;
  std::function<void(TxnProject&)> setup;  // files and earlier batches
  std::vector<std::string> args;           // txn_driver arguments
  FileStates before, after, baseline;      // baseline: before any batch
};

// Looks at the paths in like and no others, and records presence and text, not modes.
FileStates statesOf(const TxnProject& p, const FileStates& like) {
  FileStates out;
  for (const auto& [path, _] : like) {
    out[path] = p.exists(path) ? std::optional<std::string>(p.read(path)) : std::nullopt;
  }
  return out;
}

testing::RunResult runChild(const TxnProject& p, const std::string& binary,
                            std::vector<std::string> args,
                            std::map<std::string, std::string> extra = {}) {
  testing::RunOptions o;
  o.binary = binary;
  o.args = std::move(args);
  o.cwd = p.dir.path();
  o.env = p.home.env(extra);
  return testing::runVarnu(o);
}

// Returns void because the fatal ASSERT macros of GoogleTest can't be used in a function that
// returns a value.
void setupFiles(TxnProject& p) {
  p.write("a.txt", "alpha\n");
  p.write("b.txt", "bravo\n", 0640);
  p.write("c.txt", "charlie\n");
  p.write("old.txt", "old\n");
  ASSERT_EQ(::mkdir(p.path("sub").c_str(), 0755), 0);
}

// The first element is the driver's command and the rest are operations. The undo scenario skips
// that element to apply the same batch inside the test process.
const std::vector<std::string> kMoveBatch = {"apply", "replace:a.txt=ALPHA\\n",
                                             "create:new.txt=fresh\\n", "move:b.txt>sub/b.txt"};
const FileStates kMoveBefore = {
    {"a.txt", "alpha\n"}, {"new.txt", std::nullopt}, {"b.txt", "bravo\n"}, {"sub/b.txt", std::nullopt}};
const FileStates kMoveAfter = {
    {"a.txt", "ALPHA\n"}, {"new.txt", "fresh\n"}, {"b.txt", std::nullopt}, {"sub/b.txt", "bravo\n"}};

std::vector<Scenario> scenarios() {
  return {
      {"replacement, creation and move", setupFiles, kMoveBatch, kMoveBefore, kMoveAfter,
       kMoveBefore},
      {"replacements, removal and creation", setupFiles,
       {"apply", "replace:a.txt=A\\n", "replace:c.txt=C\\n", "remove:old.txt",
        "create:n2.txt=two\\n"},
       {{"a.txt", "alpha\n"}, {"c.txt", "charlie\n"}, {"old.txt", "old\n"}, {"n2.txt", std::nullopt}},
       {{"a.txt", "A\n"}, {"c.txt", "C\n"}, {"old.txt", std::nullopt}, {"n2.txt", "two\n"}},
       {{"a.txt", "alpha\n"}, {"c.txt", "charlie\n"}, {"old.txt", "old\n"}, {"n2.txt", std::nullopt}}},
      {"undo of a move and a creation",
       [](TxnProject& p) {
         setupFiles(p);
         // The batch is applied in full here, so the killed child is the undo. That is why before
         // and after are swapped for this scenario, and why the baseline equals after.
         ASSERT_TRUE(p.apply({kMoveBatch.begin() + 1, kMoveBatch.end()}));
       },
       {"undo"}, kMoveAfter, kMoveBefore, kMoveBefore},
      {"rewrite of a created file",
       [](TxnProject& p) {
         // The baseline has no notes.md although before does: undoing must go back past the batch
         // that created it, not just past the killed one.
         setupFiles(p);
         ASSERT_TRUE(p.apply({"create:notes.md=first\\n"}));
       },
       {"apply", "replace:notes.md=second\\n", "replace:a.txt=A\\n", "remove:old.txt"},
       {{"notes.md", "first\n"}, {"a.txt", "alpha\n"}, {"old.txt", "old\n"}},
       {{"notes.md", "second\n"}, {"a.txt", "A\n"}, {"old.txt", std::nullopt}},
       {{"notes.md", std::nullopt}, {"a.txt", "alpha\n"}, {"old.txt", "old\n"}}},
  };
}

// After recovery: one of the two states, nothing left over, a history that
// matches, and a project that takes a further edit and undoes back to the start.
void checkRecovered(TxnProject& p, const Scenario& s, size_t historyBefore, bool undoBatch) {
  FileStates now = statesOf(p, s.before);
  bool isNew = now == s.after;
  EXPECT_TRUE(now == s.before || isNew) << "mixed state after recovery";
  EXPECT_TRUE(p.stages().empty());
  EXPECT_FALSE(p.journalExists());
  // A finished apply adds one batch to the history and a finished undo takes one away. For the
  // undo scenario historyBefore is 1, so the new state needs 0 batches and the old state needs 1.
  size_t expected = isNew ? (undoBatch ? historyBefore - 1 : historyBefore + 1) : historyBefore;
  EXPECT_EQ(p.history().batches.size(), expected);
  EXPECT_LE(p.historyFiles().size(), 1u);

  // The extra edit shows that recovery left the project writable. It touches c.txt, which the undo
  // loop must then bring back to charlie even where the killed batch had changed it to C.
  ASSERT_TRUE(p.apply({"replace:c.txt=later\\n"}));
  for (;;) {
    // The loop ends when the preview fails, and the message is checked so that another failure
    // doesn't pass for an empty history.
    auto preview = PreviewUndo(*p.root);
    if (!preview) {
      EXPECT_EQ(preview.error().message(), "there is no saved edit to undo in this project");
      break;
    }
    auto undone = Undo(*p.root, preview->id);
    ASSERT_TRUE(undone) << undone.error().message();
  }
  EXPECT_EQ(p.read("c.txt"), "charlie\n");
  EXPECT_EQ(statesOf(p, s.before), s.baseline);
}

// Counts the lines that an undisturbed run writes to the log, one for each failpoint passed. A
// missing log gives 0.
size_t failpointsOf(const Scenario& s) {
  TxnProject p;
  s.setup(p);
  std::string log = p.home.home() + "/failpoints.log";
  auto r = runChild(p, TXN_DRIVER, s.args, {{"VARNU_TEST_FAILPOINT_LOG", log}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::ifstream in(log);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST(CrashSafety, KilledAtEveryStepThenRecovered) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    const bool undoBatch = s.args[0] == "undo";
    size_t steps = failpointsOf(s);
    // Guards against an empty loop: with a count of 0 the test would pass without having killed
    // anything.
    ASSERT_GT(steps, 8u);
    for (size_t k = 1; k <= steps; ++k) {
      SCOPED_TRACE("stopped at failpoint " + std::to_string(k));
      TxnProject p;
      s.setup(p);
      size_t historyBefore = p.history().batches.size();
      auto killed = runChild(p, TXN_DRIVER, s.args, {{"VARNU_TEST_STOP_AT", std::to_string(k)}});
      // A child that ended by itself never reached failpoint k, so this also checks that the run
      // passes as many failpoints as the counting run did.
      ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
      auto recovered = runChild(p, testing::varnuBinary(), {"recover"});
      ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
      FileStates now = statesOf(p, s.before);
      // What recovery says must agree with what it left. When it says there was nothing to do,
      // either state may stand here, and checkRecovered decides whether it is one of the two.
      if (recovered.out == kRolledBack) {
        EXPECT_EQ(now, s.before);
      } else if (recovered.out == kRolledForward) {
        EXPECT_EQ(now, s.after);
      } else {
        EXPECT_EQ(recovered.out, kNothing);
      }
      checkRecovered(p, s, historyBefore, undoBatch);
    }
  }
}

// Recovery itself is interrupted, again and again, at each of its steps.
TEST(CrashSafety, InterruptedRecoveriesConverge) {
  const Scenario s = scenarios()[0];
  size_t steps = failpointsOf(s);
  for (size_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE("apply stopped at failpoint " + std::to_string(k));
    TxnProject p;
    s.setup(p);
    auto killed = runChild(p, TXN_DRIVER, s.args, {{"VARNU_TEST_STOP_AT", std::to_string(k)}});
    ASSERT_EQ(killed.signal, SIGKILL);
    // The project is kept between rounds, so each recovery starts from what the killed one before
    // it left. Stopping one failpoint later each time ends once a recovery finishes before
    // reaching failpoint m; the limit of 100 turns a recovery that never gets there into a
    // failure.
    for (int m = 1;; ++m) {
      ASSERT_LT(m, 100);
      auto r = runChild(p, TXN_DRIVER, {"recover"}, {{"VARNU_TEST_STOP_AT", std::to_string(m)}});
      if (r.exitCode == 0) break;
      ASSERT_EQ(r.signal, SIGKILL) << r.err;
    }
    // The first scenario applies no batch in its setup, so the history before the killed run is 0.
    checkRecovered(p, s, 0, false);
  }
}

}  // namespace
}  // namespace varnu::project
