// edit through the built binary against the fake Studio server: the request
// with its file operations, the printed proposal, the single repair request,
// and the review without a console, which never writes.
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_codec.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"
#include "wire/records.h"

namespace varnu::testing {
namespace {

// Checks both sides of an edit: the request that reaches the fake server and the text varnu prints
// from the answer. The constructor fills the project with files to select, reference, move or
// remove, and sentRequest turns a recorded body back into a record. Server answers are registered
// before varnu starts, since the run asks for them at once. Where snapshots are compared the
// project stays as it was, because approval needs a console.
class EditProposal : public StudioProjectTest {
 protected:
  EditProposal() {
    project.write("src/app.py", "def helper():\n    return 1\n\n\nprint(helper())\n");
    project.write("lib/util.py", "import os\nx = 1\ny = 2\nz = 3\n");
    project.write("docs/ref.md", "# Naming <rules>\n");
    project.write("old.txt", "moved text\n");
    project.write("gone.txt", "bye\n");
  }
  // Encoding the decoded record again must give the same bytes, so a changed key order, spacing or
  // escape fails too. The size is tested separately before indexing, since gtest's ASSERT macros
  // cannot be used in a function that returns a value.
  wire::Request sentRequest(size_t i) {
    auto seen = studio.requests();
    EXPECT_GT(seen.size(), i);
    wire::Request r;
    if (seen.size() <= i) return r;
    EXPECT_TRUE(base::decodeJson(seen[i].body, r, {.refuseUnknownKeys = true}));
    // Nothing beyond the record's own keys, in its own order.
    EXPECT_EQ(seen[i].body, base::encodeJson(r, {.escapeHTML = true}));
    return r;
  }

};

TEST_F(EditProposal, RequestProposalAndDeclinedReviewWithoutAConsole) {
  studio.on("POST", "/api/complete",
            Answer::reply(R"j({"summary":"Rename \u200bhelper","files":[)j"
                      R"j({"path":"src/app.py","find":"def helper():","lines":["def assist():"]},)j"
                      R"j({"path":"src/app.py","find":"print(helper())","lines":["print(assist())"]}]})j"));
  const auto before = snapshotTree(project.path());
  RunResult r = runVarnu(options({"edit", "--model", "quality", "-f", "src/app.py", "-f",
                                  "lib/util.py:2-3", "--reference", "docs/ref.md", "--new",
                                  "src/new.py", "--move", "old.txt:src/moved.txt", "--remove",
                                  "gone.txt", "rename", "helper"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Rename \xEF\xBF\xBDhelper\n"
            "--- src/app.py\n+++ src/app.py\n"
            "@@ from line 1 @@\n-def helper():\n+def assist():\n"
            "@@ from line 5 @@\n-print(helper())\n+print(assist())\n"
            "--- /dev/null\n+++ src/moved.txt\n@@ from line 1 @@\n+moved text\n"
            "Move old.txt to src/moved.txt\n"
            "--- old.txt\n+++ /dev/null\n@@ from line 1 @@\n-moved text\n"
            "Remove gone.txt\n"
            "--- gone.txt\n+++ /dev/null\n@@ from line 1 @@\n-bye\n"
            "Change was not applied.\n");
  EXPECT_EQ(snapshotTree(project.path()), before);

  auto seen = studio.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/complete");
  EXPECT_EQ(seen[0].header("Varnu-Edit-Format"), "exact-text-v1");
  EXPECT_EQ(seen[0].header("Varnu-Edit-Matches"), "multiple");
  wire::Request req = sentRequest(0);
  EXPECT_EQ(req.Mode, "edit-project");
  EXPECT_EQ(req.Model, "quality");
  // The two task words are joined by a space, and the planned moves and removals are told to the
  // model as text added after them.
  EXPECT_EQ(req.Prompt,
            "rename helper"
            "\n\nThe user plans these local file moves after the approved text edits:\n"
            "- \"old.txt\" to \"src/moved.txt\"\n"
            "Update references in the selected files as appropriate. Use the current source path "
            "for text edits to a file being moved. The client performs the moves."
            "\n\nThe client will remove these files after approval. Update references in the "
            "selected files if needed:\n- \"gone.txt\"\n");
  // A whole file carries no line numbers. For lib/util.py:2-3 the content is x = 1 and y = 2, with
  // both ends of the range counted, so import os and z = 3 are not sent.
  EXPECT_EQ(req.Context,
            R"j([{"path":"src/app.py","content":"def helper():\n    return 1\n\n\nprint(helper())\n"},)j"
            R"({"path":"lib/util.py","content":"x = 1\ny = 2\n","startLine":2,"endLine":3}])");
  EXPECT_EQ(req.NewFiles, std::vector<std::string>{"src/new.py"});
  ASSERT_EQ(req.ReadOnlyReferences.size(), 1u);
  EXPECT_EQ(req.ReadOnlyReferences[0].Path, "docs/ref.md");
  EXPECT_EQ(req.ReadOnlyReferences[0].Content, "# Naming <rules>\n");
}

TEST_F(EditProposal, OneRepairRequestOnQualityNoneOnGpu) {
  const std::string missing =
      R"({"summary":"","files":[{"path":"src/app.py","find":"return  1","lines":["return 2"]}]})";
  const std::string repaired =
      R"({"summary":"Return two.","files":[{"path":"src/app.py","find":"    return 1",)"
      R"("lines":["    two = 2\n    return two"]}]})";
  const std::string instruction =
      "\n\nA proposed match did not occur verbatim in the selected text for \"src/app.py\". Redo "
      "all requested changes using the original selections. Copy the original line for each "
      "change with its exact indentation and spaces. Include all affected files. For each "
      "affected edit, put one exact occurrence in find. Set lines to the edited form of that "
      "same occurrence. Use a separate JSON string for every line, including any unchanged "
      "lines within that occurrence. For example, a two-line match can have \"lines\":[\"if "
      "enabled:\",\"    retries = 3\"]. The alternatives below identify separate occurrences. "
      "Use only the applicable option in the affected edit.\nOption 1 for find: \"    return 1\"";
  studio.onSequence("POST", "/api/complete", {Answer::reply(missing), Answer::reply(repaired)});

  RunResult quality = runVarnu(options({"edit", "--model", "quality", "-f", "src/app.py", "two"}));
  ASSERT_EQ(quality.exitCode, 0) << quality.err;
  EXPECT_EQ(quality.out,
            "Return two.\n--- src/app.py\n+++ src/app.py\n@@ from line 2 @@\n"
            "-    return 1\n+    two = 2\n+    return two\nChange was not applied.\n");
  ASSERT_EQ(studio.requests().size(), 2u);
  EXPECT_EQ(sentRequest(0).Prompt, "two");
  EXPECT_EQ(sentRequest(1).Prompt, "two" + instruction);

  // A server of its own keeps this count apart from the two requests above. A working second
  // answer is queued, so the failure shows that no repair was asked for.
  FakeStudio gpuStudio;
  gpuStudio.onSequence("POST", "/api/complete", {Answer::reply(missing), Answer::reply(repaired)});
  RunOptions o = options({"edit", "--model", "gpu", "-f", "src/app.py", "two"});
  o.env["VARNU_SERVER"] = gpuStudio.origin();
  RunResult gpu = runVarnu(o);
  EXPECT_EQ(gpu.exitCode, 1);
  EXPECT_EQ(gpu.out, "");
  EXPECT_EQ(gpu.err,
            "varnu: each proposed match for \"src/app.py\" must occur exactly once in the "
            "selected source\n");
  EXPECT_EQ(gpuStudio.requests().size(), 1u);
}

TEST_F(EditProposal, FileOperationWithoutATaskNeedsNoSettingsOrServer) {
  const auto before = snapshotTree(project.path());
  RunOptions o = options({"edit", "--move", "old.txt:docs/old.txt"});
  o.env = home.env();  // no token, no server, no settings file
  o.stdinMode = StdinMode::kFile;
  o.stdinText = "APPLY\n";  // typed text that is not a console never approves
  RunResult r = runVarnu(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The summary line is produced without a model, since there is no task to send.
  EXPECT_EQ(r.out,
            "Move the selected files.\n"
            "--- /dev/null\n+++ docs/old.txt\n@@ from line 1 @@\n+moved text\n"
            "Move old.txt to docs/old.txt\n"
            "--- old.txt\n+++ /dev/null\n@@ from line 1 @@\n-moved text\n"
            "Change was not applied.\n");
  EXPECT_EQ(snapshotTree(project.path()), before);
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(EditProposal, OperationChecksBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"edit", "--move", "old.txt:new.txt", "task"},
       "select an existing file or specify a new file path"},
      {{"edit", "--remove", "gone.txt", "-f", "gone.txt", "task"},
       "deselect \"gone.txt\" from model context before removing it"},
      {{"edit", "--move", "old.txt:src/b.py", "--new", "src/B.py", "-f", "src/app.py", "task"},
       "\"src/B.py\" is already a move destination"},
      {{"edit", "--remove", "gone.txt", "--reference", "gone.txt", "-f", "src/app.py", "task"},
       "\"gone.txt\" is read-only in this edit and cannot be moved or removed"},
      {{"edit", "--move", "old.txt:src/app.py"},
       "\"src/app.py\" already exists. Select it as an existing file to edit"},
      {{"edit", "--move", "a:b", "--move", "c:d", "--remove", "gone.txt"},
       "an edit can change up to four paths, including both ends of each move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = runVarnu(options(c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varnu: " + c.error + "\n");
  }
  EXPECT_TRUE(studio.requests().empty());
}

}  // namespace
}  // namespace varnu::testing
