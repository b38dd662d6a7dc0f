// The whole edit cycle through the built binary on a real terminal: proposal,
// APPLY, the written file, then undo with UNDO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {


// Drives an edit from proposal to written file and back on a pseudo-terminal, checking content and
// permission bits. A fake server supplies the proposal, typeAfter answers the prompt that varnu
// prints on standard error, and the project is then read or compared with a snapshot. The answer
// must follow the prompt, because input typed earlier is dropped. modeOf keeps just the nine
// permission bits, so the file type in st_mode does not enter the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

class EditApply : public StudioProjectTest {
 protected:
  void SetUp() override { SKIP_UNDER_WINE("a pseudo-terminal"); }
  RunOptions options(std::vector<std::string> args) const {
    return StudioProjectTest::options(std::move(args), StdinMode::kPty);
  }
  // A prompt that does not appear is a non-fatal failure, so the word is still typed and the run's
  // result still goes back to the caller for its own checks.
  RunResult typeAfter(const RunOptions& o, const std::string& prompt, const std::string& word) {
    VarnuProcess p = VarnuProcess::start(o);
    EXPECT_TRUE(p.waitForStderr(prompt)) << p.err();
    p.type(word + "\n");
    return p.wait();
  }

};

TEST_F(EditApply, ApplyWritesTheChangeAndUndoRestoresIt) {
  const std::string original = "def helper():\n    return 1\n\nprint(helper())\n";
  project.write("app.py", original);
  // A mode unlike the usual default, so that a rewrite which creates the file afresh and loses its
  // permissions is noticed after both the edit and the undo.
  ASSERT_EQ(::chmod((project.path() + "/app.py").c_str(), 0750), 0);
  // Two edits to one file. Each find text occurs once in the original, whereas helper() alone
  // would occur twice, in the definition and in the call.
  studio.on("POST", "/api/complete",
            Answer::reply(R"j({"summary":"Rename helper","files":[)j"
                      R"j({"path":"app.py","find":"def helper():","lines":["def assist():"]},)j"
                      R"j({"path":"app.py","find":"print(helper())","lines":["print(assist())"]}]})j"));

  RunResult r = typeAfter(options({"edit", "-f", "app.py", "rename helper"}),
                          "Type APPLY to write this change: ", "APPLY");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Rename helper\n--- app.py\n+++ app.py\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Updated app.py\n"), std::string::npos) << r.out;
  const std::string edited = "def assist():\n    return 1\n\nprint(assist())\n";
  EXPECT_EQ(project.read("app.py"), edited);
  EXPECT_EQ(modeOf(project.path() + "/app.py"), 0750u);

  // Anything but UNDO keeps the edit; UNDO restores the file as it was.
  RunResult kept = typeAfter(options({"undo"}), "Type UNDO to restore this batch: ", "undo");
  // The lower-case word declines with status 0 and does not use up the batch, which the next run
  // still finds.
  EXPECT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_EQ(project.read("app.py"), edited);
  RunResult undone = typeAfter(options({"undo"}), "Type UNDO to restore this batch: ", "UNDO");
  ASSERT_EQ(undone.exitCode, 0) << undone.err;
  EXPECT_NE(undone.out.find("Restored the files affected by the last approved edit.\n"),
            std::string::npos)
      << undone.out;
  EXPECT_EQ(project.read("app.py"), original);
  EXPECT_EQ(modeOf(project.path() + "/app.py"), 0750u);
}

TEST_F(EditApply, AnyOtherAnswerWritesNothing) {
  project.write("app.py", "x = 1\n");
  studio.on("POST", "/api/complete",
            Answer::reply(R"j({"summary":"s","files":[{"path":"app.py","find":"x = 1","lines":["x = 2"]}]})j"));
  const auto before = snapshotTree(project.path());
  // Wrong case, an extra word and a bare Enter each decline. One snapshot serves the three rounds,
  // so a leftover from an earlier round would fail a later one.
  for (const char* answer : {"apply", "APPLY now", ""}) {
    SCOPED_TRACE(answer);
    RunResult r = typeAfter(options({"edit", "-f", "app.py", "bump"}),
                            "Type APPLY to write this change: ", answer);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Change was not applied.\n"), std::string::npos) << r.out;
    EXPECT_EQ(snapshotTree(project.path()), before);
  }
}

TEST_F(EditApply, AnApprovalTypedBeforeThePromptDoesNotCount) {
  project.write("app.py", "x = 1\n");
  Answer slow = Answer::reply(
      R"j({"summary":"s","files":[{"path":"app.py","find":"x = 1","lines":["x = 2"]}]})j");
  slow.delayMs = 300;  // the user types while the model is still answering
  studio.on("POST", "/api/complete", slow);
  const auto before = snapshotTree(project.path());

  VarnuProcess p = VarnuProcess::start(options({"edit", "-f", "app.py", "bump"}));
  p.type("APPLY\n");
  ASSERT_TRUE(p.waitForStderr("Type APPLY to write this change: ")) << p.err();
  // The word typed ahead was dropped: the prompt still waits for an answer.
  EXPECT_FALSE(p.waitForStdout("Updated app.py", 300)) << p.out();
  EXPECT_EQ(snapshotTree(project.path()), before);
  // A fresh answer is needed to end the run; had the early word been kept, the file would already
  // be changed by now.
  p.type("no\n");
  RunResult r = p.wait();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Change was not applied.\n"), std::string::npos) << r.out;
  EXPECT_EQ(snapshotTree(project.path()), before);
}

}  // namespace
}  // namespace varnu::testing
