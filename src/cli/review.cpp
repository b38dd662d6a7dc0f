// The terminal review of an edit proposal.
#include "cli/review.h"

#include "base/terminal_text.h"
#include "platform/terminal_input.h"
#include "project/transaction/journal.h"

namespace varnu::cli {

namespace {

// Testing the proposal in local Docker, and the revision after a failed test,
// run here once verification is built.
base::Status testProposal(const codingSession& session) {
  if (session.editTestProfile.empty()) return {};
  return base::fail("testing an edit proposal in Docker is not built yet");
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

base::Status printProposal(const project::EditPlan& plan, base::Writer& out) {
  std::vector<project::Change> changes = VARNU_TRY(plan.workspaceChanges());
  std::string text;
  if (!plan.Summary.empty()) text += base::terminalText(plan.Summary) + "\n";
  for (const project::Change& change : changes) {
    if (change.RemovesFile()) {
      if (!change.MovePartner().empty()) {
        text += "Move " + base::terminalText(change.Path()) + " to " +
                base::terminalText(change.MovePartner()) + "\n";
      } else {
        text += "Remove " + base::terminalText(change.Path()) + "\n";
      }
    }
    text += base::terminalText(change.Diff());
  }
  return out.write(text);
}

base::Status printApplied(const std::vector<project::Change>& applied, base::Writer& out) {
  std::string text;
  for (const project::Change& change : applied) {
    const std::string path = base::terminalText(change.Path());
    if (!change.MovePartner().empty()) {
      if (change.RemovesFile()) {
        text += "Moved " + path + " to " + base::terminalText(change.MovePartner()) + "\n";
      }
      continue;
    }
    const char* label = change.RemovesFile()   ? "Removed"
                        : change.CreatesFile() ? "Created"
                                               : "Updated";
    text += std::string(label) + " " + path + "\n";
  }
  return out.write(text);
}

base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, Streams& io) {
  (void)sources;
  (void)request;
  // 1-2. Show the proposal; with nothing to write there is nothing to ask.
  VARNU_CHECK(printProposal(plan, io.out));
  std::vector<project::Change> changes = VARNU_TRY(plan.workspaceChanges());
  if (changes.empty()) {
    VARNU_CHECK(io.out.write("No file changes proposed.\n"));
    return ReviewOutcome{std::string(kNothingProposedReply), {}};
  }

  // 3. The optional test run of the proposal.
  VARNU_CHECK(testProposal(session));

  // 4-5. The typed approval; without a console none is given.
  if (!platform::confirmWord(ctx, session.lineReader, "Type APPLY to write this change: ",
                             "APPLY")) {
    VARNU_CHECK(io.out.write("Change was not applied.\n"));
    return ReviewOutcome{std::string(kDeclinedReply), {}};
  }

  // 6-8. Apply, then report each written file.
  std::vector<project::Change> applied = VARNU_TRY(applyApproved(session, plan));
  VARNU_CHECK(printApplied(applied, io.out));
  return ReviewOutcome{project::AppliedSummary(applied), std::move(applied)};
}

}  // namespace varnu::cli
