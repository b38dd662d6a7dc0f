#include "cli/proposal_review.h"

#include "project/transaction/journal.h"

namespace varnu::cli {

namespace {

// Testing the proposal in local Docker, and the revision after a failed test,
// come with the Docker verification.
base::Status testProposal(const codingSession& session) {
  if (session.editTestProfile.empty()) return {};
  return notBuilt("edit --verify");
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
  (void)sources;
  (void)request;
  // With nothing to write there is nothing to ask.
  VARNU_CHECK(ui.showProposal(plan));
  std::vector<project::Change> changes = VARNU_TRY(plan.workspaceChanges());
  if (changes.empty()) {
    VARNU_CHECK(ui.print("No file changes proposed.\n"));
    return ReviewOutcome{std::string(kNothingProposedReply), {}};
  }

  VARNU_CHECK(testProposal(session));

  if (!ui.confirm(ctx, "Type APPLY to write this change: ", "APPLY")) {
    VARNU_CHECK(ui.print("Change was not applied.\n"));
    return ReviewOutcome{std::string(kDeclinedReply), {}};
  }

  std::vector<project::Change> applied = VARNU_TRY(applyApproved(session, plan));
  VARNU_CHECK(ui.showApplied(applied));
  return ReviewOutcome{project::AppliedSummary(applied), std::move(applied)};
}

}  // namespace varnu::cli
