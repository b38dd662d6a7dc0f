// The review of an edit proposal before anything is written: the summary and
// diffs, the typed approval APPLY, and the apply step. (The Git diff review of
// `varnu review` is another flow, in git_commands.)
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/interaction.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"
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

// Shows the plan and writes it only after the user typed APPLY. Without a way
// to ask nothing is asked and the change is declined. `sources` and `request`
// are empty for a file operation without a task.
base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, Interaction& ui);

}  // namespace varnu::cli
