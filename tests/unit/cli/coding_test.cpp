// A turn driven through a face other than the terminal: the edit flow shows
// the proposal, asks the face for APPLY and writes the batch; an interrupt
// that arrives once APPLY was given does not turn a written batch into a
// failure.
#include "cli/coding.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::cli {
namespace {

using testing::Answer;
using testing::kToken;

// A face that records what it was given and answers every prompt with a
// fixed line, running `onConfirm` first on a typed-word gate.
class ScriptedInteraction final : public Interaction {
 public:
  base::Status print(std::string_view text) override {
    printed += text;
    return {};
  }
  base::Status notice(std::string_view text) override {
    notices += text;
    return {};
  }
  void answerFragment(std::string_view fragment) override { printed += fragment; }
  base::Status answerEnd() override { return {}; }
  void queueProgress(std::string_view) override {}
  base::Status showProposal(const project::EditPlan& plan) override {
    proposals.push_back(plan.Summary);
    return {};
  }
  base::Status showApplied(const std::vector<project::Change>& applied) override {
    return printApplied(applied, writer);
  }
  bool canConfirm() const override { return true; }
  bool confirm(const base::Context&, std::string_view prompt, std::string_view word) override {
    prompts.emplace_back(prompt);
    if (onConfirm) onConfirm();
    return typed == word;
  }
  std::optional<std::string> answer(const base::Context&, std::string_view prompt) override {
    prompts.emplace_back(prompt);
    return typed;
  }

  std::string typed;  // the answer to every prompt
  std::function<void()> onConfirm;
  std::string printed, notices;
  std::vector<std::string> proposals, prompts;
  base::StringWriter writer;  // the applied lines
};

class EditTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("app.py", "x = 1\n");
    studio.on("POST", "/api/complete",
              Answer::reply(R"j({"summary":"Bump","files":[{"path":"app.py","find":"x = 1","lines":["x = 2"]}]})j"));
    root.emplace(platform::RootDir::open(project.path()).value());
    session.root = &*root;
    session.connection = {.Server = studio.origin(), .Token = kToken};
  }
  base::Status runTurn(const base::Context& ctx) {
    std::vector<std::string> selections = {"app.py"};
    return turn(ctx, "edit", "bump", selections, session, {}, ui);
  }

  testing::FakeStudio studio;
  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
  testing::ProjectFixture project;
  std::optional<platform::RootDir> root;
  codingSession session;
  ScriptedInteraction ui;
};

TEST_F(EditTurn, AnInterruptAfterApprovalStillReportsTheWrittenBatch) {
  base::Context ctx = base::Context::background().withCancel();
  ui.typed = "APPLY";
  ui.onConfirm = [&] { ctx.cancel(); };  // Ctrl-C right after APPLY
  base::Status status = runTurn(ctx);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(project.read("app.py"), "x = 2\n");
  EXPECT_EQ(ui.proposals, std::vector<std::string>{"Bump"});
  EXPECT_EQ(ui.prompts, std::vector<std::string>{"Type APPLY to write this change: "});
  EXPECT_EQ(ui.writer.text(), "Updated app.py\n");
}

TEST_F(EditTurn, AnInterruptAtThePromptDeclinesAndFails) {
  base::Context ctx = base::Context::background().withCancel();
  ui.typed = "no";
  ui.onConfirm = [&] { ctx.cancel(); };
  base::Status status = runTurn(ctx);
  ASSERT_FALSE(status);
  EXPECT_TRUE(base::errorIs(status.error(), base::ErrorKind::kCanceled));
  EXPECT_EQ(project.read("app.py"), "x = 1\n");
  EXPECT_EQ(ui.printed, "Change was not applied.\n");
}

}  // namespace
}  // namespace varnu::cli
