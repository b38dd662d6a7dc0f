// edit with a proposal that breaks a file's syntax, checked by the real
// python3: one repair request on "quality", the refusal on "gpu".
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_codec.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "wire/records.h"

namespace varnu::testing {
namespace {

// Sends an edit whose matched text is right but whose result does not parse, and follows it on two
// models. The lambda run starts varnu against the server it is given, so the two FakeStudio
// objects keep separate answers and request counts. On quality a second answer is fetched and
// shown; on gpu the first one is refused. The final snapshot covers both runs.
TEST(EditSyntax, ABrokenProposalIsRepairedOnQualityAndRefusedOnGpu) {
  SKIP_UNDER_WINE("Python 3 for the syntax check");
  ProjectFixture project;
  project.write("src/app.py", "def helper():\n    return 1\n\n\nprint(helper())\n");
  HomeFixture home;
  const std::string broken =
      R"j({"summary":"Two.","files":[{"path":"src/app.py","find":"    return 1","lines":["    return (2"]}]})j";
  const std::string fixed =
      R"j({"summary":"Two.","files":[{"path":"src/app.py","find":"    return 1","lines":["    return (2)"]}]})j";
  auto run = [&](FakeStudio& studio, const std::string& model) {
    RunOptions o;
    o.args = {"edit", "--model", model, "-f", "src/app.py", "return", "two"};
    o.cwd = project.path();
    o.env = home.env({{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}});
    return runVarnu(o);
  };
  const auto before = snapshotTree(project.path());

  FakeStudio quality;
  quality.onSequence("POST", "/api/complete", {Answer::reply(broken), Answer::reply(fixed)});
  RunResult r = run(quality, "quality");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Two.\n--- src/app.py\n+++ src/app.py\n@@ from line 2 @@\n"
            "-    return 1\n+    return (2)\nChange was not applied.\n");
  auto seen = quality.requests();
  ASSERT_EQ(seen.size(), 2u);
  wire::Request repair;
  ASSERT_TRUE(base::decodeJson(seen[1].body, repair));
  // The repair prompt names the file and line but not python3's own message, which the gpu error
  // below does include.
  EXPECT_EQ(repair.Prompt,
            "return two\n\nA local syntax check rejected the previous proposal in "
            "\"src/app.py\" at line 2. Generate the entire edit again using the original "
            "source. Match each exact line that needs to change, including its indentation. "
            "Keep surrounding declaration lines intact unless the task explicitly changes "
            "them. Include every requested change.");

  FakeStudio gpu;
  // The valid second answer stays unused: one request and exit status 1 show that no repair was
  // tried.
  gpu.onSequence("POST", "/api/complete", {Answer::reply(broken), Answer::reply(fixed)});
  r = run(gpu, "gpu");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "varnu: the proposed edit introduces a syntax error in \"src/app.py\" at line 2: "
            "'(' was never closed\n");
  EXPECT_EQ(gpu.requests().size(), 1u);
  EXPECT_EQ(snapshotTree(project.path()), before);
}

}  // namespace
}  // namespace varnu::testing
