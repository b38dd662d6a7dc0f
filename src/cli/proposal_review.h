// The review of an edit proposal before anything is written: the summary and
// diffs, the test in local Docker with one revision after a failure, the
// typed approval APPLY, and the apply step. (The Git diff review of
// `varnu review` is another flow, in git_commands.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/interaction.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"
#include "project/verify/verification.h"
#include "wire/records.h"

namespace varnu::cli {

inline constexpr std::string_view kNothingProposedReply = "No file changes were proposed.";
inline constexpr std::string_view kDeclinedReply =
    "The user declined the proposed edits. The files were left unchanged.";

// What a review ends with: the reply the workbench records as the assistant's
// answer, and the changes that were written (none unless applied).
struct ReviewOutcome {
  std::string reply;
  std::vector<project::Change> applied;
};

// Tests a plan with the session's edit test profile: one run, or with compare
// tests the working tree first and then the plan, both shown.
base::Result<project::Verification> testProposal(const base::Context& ctx,
                                                 const codingSession& session,
                                                 const project::EditPlan& plan, Interaction& ui);

// Shows the diagnostic excerpt and asks whether to send it (REVISE) or to
// replace it by one typed line (EDIT, then REVISE again). The excerpt to send,
// or nothing when the revision was not accepted.
std::optional<std::string> reviewRevisionFeedback(const base::Context& ctx, Interaction& ui,
                                                  const std::string& excerpt,
                                                  std::string_view filesLabel,
                                                  std::string_view routeLabel);

// Shows the plan and writes it only after the user typed APPLY. With an edit
// test profile the plan is tested first; a failed test may be revised once. Without a way
// to ask nothing is asked and the change is declined. `sources` and `request`
// are empty for a file operation without a task.
base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, Interaction& ui);

}  // namespace varnu::cli
