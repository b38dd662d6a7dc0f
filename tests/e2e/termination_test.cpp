// A process asked to terminate (SIGTERM from an editor, `timeout` or a
// service manager; SIGHUP from a closed terminal) cleans up as after an
// interrupt, then ends by that same signal: no temporary file outlives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <filesystem>

#include "support/hold_rename.h"
#include "support/studio_project.h"
#include "workbench_session.h"

namespace varnu::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class Termination : public StudioProjectTest {};

TEST_F(Termination, AnExportInFlightLeavesNoPartialFile) {
  SKIP_UNDER_WINE("a preloaded library (LD_PRELOAD) and POSIX signals");
  // The answer declares more than it sends and then hangs: the download is
  // under way when the signal comes.
  Answer partial = Answer::sse({{"{\"project\":", 0}});
  partial.headers = {{"Content-Type", "application/json"}};
  partial.declaredLength = 1000;
  partial.hangAfterChunks = true;
  studio.on("GET", "/api/sync/export", partial);
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const size_t sent = studio.requests().size();
    VarnuProcess p = VarnuProcess::start(options({"project", "export", "--output", "export.json"}));
    for (int i = 0; i < 2000 && studio.requests().size() == sent; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(studio.requests().size(), sent + 1);
    ASSERT_EQ(entriesStartingWith(project.path(), ".varnu-export-").size(), 1u);
    p.signal(signal);
    RunResult r = p.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.signal, signal) << "exit status " << r.exitCode << ": " << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entriesStartingWith(project.path(), ".varnu-export-"), Names{});
    EXPECT_FALSE(fs::exists(project.path() + "/export.json"));
  }
}

class TerminatedWorkbench : public Workbench {};

TEST_F(TerminatedWorkbench, ASaveCaughtBeforeItsRenameFinishesAndLeavesNoTemporary) {
  SKIP_UNDER_WINE("a preloaded library (LD_PRELOAD) and POSIX signals");
  HoldAtRename hold(".session-");
  RunOptions o = workbench({});
  hold.addTo(o.env);
  Session s(o);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.line("/notes pinned"));
  s.p.type("/save kept\n");
  ASSERT_TRUE(hold.reached());
  s.p.signal(SIGTERM);
  hold.release();
  RunResult r = s.p.wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.exitCode << ": " << r.err;

  // The save completed under its own name, and nothing else is in the store.
  const std::string workbenchDir = home.configDir() + "/VarnuAI/workbench";
  ASSERT_TRUE(fs::is_directory(workbenchDir));
  for (const auto& store : fs::directory_iterator(workbenchDir)) {
    Names names;
    for (const auto& e : fs::directory_iterator(store)) names.push_back(e.path().filename());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(".json")) << names[0];
  }
}

}  // namespace
}  // namespace varnu::testing
