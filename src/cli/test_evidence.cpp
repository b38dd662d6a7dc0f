/*
 * Runs the project's tests for a question and lets a face decide whether the output goes with it.
 * questionTestEvidence fixes the order of announcing, running, showing and asking, and the
 * terminal face supplies the words and the typed consent. A decline gives an empty optional, not
 * an error.
 */
#include "cli/test_evidence.h"

#include <string>

#include "base/terminal_text.h"
#include "project/verify/verification.h"

namespace varnu::cli {

base::Result<std::optional<wire::TestEvidence>> questionTestEvidence(
    const base::Context& ctx, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources, TestEvidenceFace& face) {
  // The face gets this derived context, so it can stop the test run without cancelling the
  // caller's own context.
  base::Context work = ctx.withCancel();
  VARNU_CHECK(face.testing(work));
  wire::TestEvidence evidence =
      VARNU_TRY(project::VerifyQuestion(work, root, profile, sources));
  VARNU_CHECK(face.tested(evidence));
  // The face hears of the decline first; then a cancelled caller gets its error instead of an
  // empty answer.
  if (!VARNU_TRY(face.decide(work))) {
    VARNU_CHECK(face.declined());
    VARNU_CHECK(ctx.check());
    return std::optional<wire::TestEvidence>();
  }
  // Consent alone is not enough: a command cancelled in the meantime attaches nothing.
  VARNU_CHECK(ctx.check());
  return std::optional<wire::TestEvidence>(std::move(evidence));
}

namespace {

class terminalEvidenceFace final : public TestEvidenceFace {
 public:
  terminalEvidenceFace(std::string_view profile, std::string_view route, Interaction& ui)
      : profile_(profile), route_(route), ui_(ui) {}

  base::Status testing(const base::Context&) override {
    return ui_.notice("Running tracked project tests\u2026\n");
  }
  base::Status tested(const wire::TestEvidence& evidence) override {
    return ui_.notice("Local " + std::string(profile_) + " tests \u00b7 exit " +
                      std::to_string(evidence.ExitCode) + "\n" +
                      base::terminalText(evidence.Output) + "\n");
  }
  base::Result<bool> decide(const base::Context& work) override {
    return ui_.confirm(work,
                       "Send this excerpt with the question and selected files through " +
                           base::terminalText(route_) + "? Type SEND to confirm: ",
                       "SEND");
  }
  base::Status declined() override { return {}; }

 private:
  // Both views borrow the caller's text, so the face must not outlive it; terminalTestEvidence
  // uses the face for a single call.
  std::string_view profile_;
  std::string_view route_;
  Interaction& ui_;
};

}  // namespace

base::Result<std::optional<wire::TestEvidence>> terminalTestEvidence(
    const base::Context& ctx, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources, std::string_view route, Interaction& ui) {
  terminalEvidenceFace face(profile, route, ui);
  return questionTestEvidence(ctx, root, profile, sources, face);
}

}  // namespace varnu::cli
