#include "cli/proposal_review.h"

#include <optional>

#include "base/quote.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/verify.h"
#include "project/proposal/revision.h"
#include "project/proposal/syntax_check.h"
#include "project/transaction/journal.h"
#include "project/verify/verification.h"
#include "studio/requests.h"
#include "studio/revision.h"

namespace varnu::cli {

namespace {

base::Unexpected verificationFailed(int64_t exitCode) {
  return base::fail("verification failed with exit code " + std::to_string(exitCode));
}

// A run's output for the comparison view: sanitised, trailing line feeds removed.
std::string shownOutput(const std::string& output) {
  std::string text = base::terminalText(output);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The model route the revision goes to, as the user sees it: the request's
// route, or the listed name and location of the chosen revision route.
base::Result<std::string> revisionRouteLabel(const base::Context& ctx,
                                             const codingSession& session,
                                             const wire::Request& request) {
  const std::string& route = session.revision.Model;
  if (route.empty()) return base::terminalText(request.Model);
  std::vector<wire::Model> routes;
  VARNU_CHECK(studio::getJSON(session.connection, ctx, "/api/models", studio::kModelsLimit,
                              routes));
  for (const wire::Model& m : routes) {
    if (m.ID == route) return base::terminalText(m.Name + " (" + m.Location + ")");
  }
  return base::fail("revision model " + base::quote(route) + " is unavailable, see varnu models");
}

}  // namespace

base::Result<project::Verification> testProposal(const base::Context& ctx,
                                                 const codingSession& session,
                                                 const project::EditPlan& plan, Interaction& ui) {
  if (!session.root) return base::fail("no project root to test the edit in");
  const std::string& profile = session.editTestProfile;
  if (!session.compareTests) return runVerification(ctx, *session.root, profile, plan, ui);
  VARNU_CHECK(ui.print("Running " + profile +
                       " tests on the working tree and proposal in local Docker\u2026\n"));
  std::shared_ptr<const project::Verification> baseline;
  auto compared = project::CompareVerification(ctx, *session.root, profile, plan, &baseline);
  if (compared && compared->Baseline) baseline = compared->Baseline;
  if (baseline) {
    VARNU_CHECK(ui.print("\nWorking tree \u00b7 exit " + std::to_string(baseline->ExitCode) + "\n" +
                         shownOutput(baseline->Output) + "\n"));
  }
  if (!compared) return compared;
  VARNU_CHECK(ui.print("\nProposal \u00b7 exit " + std::to_string(compared->ExitCode) + "\n" +
                       shownOutput(compared->Output) + "\n"));
  return compared;
}

std::optional<std::string> reviewRevisionFeedback(const base::Context& ctx, Interaction& ui,
                                                  const std::string& excerpt,
                                                  std::string_view filesLabel,
                                                  std::string_view routeLabel) {
  if (!ui.print("\nDiagnostic excerpt for " + std::string(routeLabel) + "\n" + excerpt + "\n\n")) {
    return std::nullopt;
  }
  std::string question = "Send the excerpt, " + std::string(filesLabel) +
                         ", original task, and any attached workbench context to " +
                         std::string(routeLabel) + "?";
  if (!ui.notice(question + "\n")) return std::nullopt;
  std::optional<std::string> choice =
      ui.answer(ctx, "Type REVISE to send and retest, or EDIT to replace the diagnostic: ");
  if (choice == "REVISE") return excerpt;
  if (choice != "EDIT") return std::nullopt;
  std::optional<std::string> typed =
      ui.answer(ctx, "Enter one line of diagnostics (up to 2,048 UTF-8 bytes): ");
  if (!typed) return std::nullopt;
  std::string line(base::trimSpace(base::terminalText(*typed)));
  if (line.empty() || line.size() > project::kTestFeedbackLimit) return std::nullopt;
  if (!ui.print("\nEdited diagnostic excerpt\n" + line + "\n\n")) return std::nullopt;
  if (!ui.confirm(ctx, question + " Type REVISE to send and retest: ", "REVISE")) {
    return std::nullopt;
  }
  return line;
}

namespace {

// Tests the proposal; after a failure offers one revision and tests that.
// The plan the user is then asked to apply is the result.
base::Result<project::EditPlan> testWithRevision(const base::Context& ctx,
                                                 const std::vector<project::Snapshot>& sources,
                                                 const codingSession& session,
                                                 const project::EditPlan& plan,
                                                 const wire::Request& request, Interaction& ui) {
  project::Verification tested = VARNU_TRY(testProposal(ctx, session, plan, ui));
  if (tested.ExitCode == 0) return plan;

  std::string excerpt = project::TestFeedback(base::terminalText(tested.Output));
  if (excerpt.empty() || !ui.canConfirm() || request.Prompt.empty()) {
    return verificationFailed(tested.ExitCode);
  }
  std::string routeLabel = VARNU_TRY(revisionRouteLabel(ctx, session, request));
  std::string filesLabel = session.revision.FromOriginal ? "original files" : "candidate files";
  if (!request.ReadOnlyReferences.empty()) filesLabel += " with read-only references";
  std::optional<std::string> feedback =
      reviewRevisionFeedback(ctx, ui, excerpt, filesLabel, routeLabel);
  if (!feedback) return verificationFailed(tested.ExitCode);

  project::EditRevision revision = VARNU_TRY(project::PrepareRevision(
      sources, session.editTestProfile, tested.ExitCode, *feedback,
      {request, plan, session.revision}));
  project::EditPlan revised = VARNU_TRY(
      studio::Revise(session.connection, ctx, *session.root, revision, project::CheckSyntax));
  VARNU_CHECK(ui.print("\nRevised diff\n"));
  VARNU_CHECK(ui.showProposal(revised));
  project::Verification retested = VARNU_TRY(testProposal(ctx, session, revised, ui));
  if (retested.ExitCode != 0) {
    return base::fail("the revised edit failed verification with exit code " +
                      std::to_string(retested.ExitCode));
  }
  return revised;
}

// The apply step: writes the approved plan through the edit journal and
// returns the changes written. It is not cancellable: once the journal record
// is saved the batch either completes, rolls back or is left for recovery.
base::Result<std::vector<project::Change>> applyApproved(const codingSession& session,
                                                         const project::EditPlan& plan) {
  if (!session.root) return base::fail("no project root to apply the edit to");
  VARNU_CHECK(project::Apply(*session.root, plan));
  return plan.workspaceChanges();
}

}  // namespace

base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, Interaction& ui) {
  // With nothing to write there is nothing to ask.
  VARNU_CHECK(ui.showProposal(plan));
  std::vector<project::Change> changes = VARNU_TRY(plan.workspaceChanges());
  if (changes.empty()) {
    VARNU_CHECK(ui.print("No file changes proposed.\n"));
    return ReviewOutcome{std::string(kNothingProposedReply), {}};
  }

  project::EditPlan approved = plan;
  if (!session.editTestProfile.empty()) {
    approved = VARNU_TRY(testWithRevision(ctx, sources, session, plan, request, ui));
  }

  if (!ui.confirm(ctx, "Type APPLY to write this change: ", "APPLY")) {
    VARNU_CHECK(ui.print("Change was not applied.\n"));
    return ReviewOutcome{std::string(kDeclinedReply), {}};
  }

  std::vector<project::Change> applied = VARNU_TRY(applyApproved(session, approved));
  VARNU_CHECK(ui.showApplied(applied));
  return ReviewOutcome{project::AppliedSummary(applied), std::move(applied)};
}

}  // namespace varnu::cli
