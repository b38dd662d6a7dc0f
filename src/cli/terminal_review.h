// The terminal's face of the proposal review (proposal_review.h), shared by
// the edit command and the workbench: the proposal and test output printed,
// and the decisions taken from typed words. With an edit test profile the
// proposal is tested first and a failed test may be revised once; then APPLY
// writes it. Without a way to ask nothing is asked and the change is declined.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/interaction.h"
#include "cli/proposal_review.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"
#include "project/verify/verification.h"
#include "wire/records.h"

namespace varnu::cli {

// Shows the diagnostic excerpt and asks whether to send it (REVISE) or to
// replace it by one typed line (EDIT, then REVISE again). The excerpt to send,
// or nothing when the revision was not accepted.
std::optional<std::string> reviewRevisionFeedback(const base::Context& ctx, Interaction& ui,
                                                  const std::string& excerpt,
                                                  std::string_view filesLabel,
                                                  std::string_view routeLabel);

class TerminalReviewFace final : public ReviewFace {
 public:
  TerminalReviewFace(const codingSession& session, Interaction& ui) : session_(session), ui_(ui) {}

  base::Status nothingProposed(const project::EditPlan& plan) override;
  base::Status proposed(const ReviewState& state) override;
  base::Result<ReviewDecision> decide(const base::Context& work,
                                      const ReviewState& state) override;
  base::Status testing(std::string_view profile, bool compare) override;
  base::Status tested(const base::Context& work, const ReviewState& state) override;
  base::Status revised(const ReviewState& state) override;
  base::Status revisionFailed(const base::Error& error) override;
  base::Status applied(const std::vector<project::Change>& changes,
                       std::string_view reply) override;
  base::Status discarded(std::string_view reply) override;

 private:
  const codingSession& session_;
  Interaction& ui_;
};

// The review of a turn, by the session's review face or else the terminal's:
// `prompt` is what a workbench records as the user's side. `sources` and `request` are empty for a file operation
// without a task.
base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, std::string_view prompt,
                                   Interaction& ui);

}  // namespace varnu::cli
