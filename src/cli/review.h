// The review of an edit proposal in the terminal: the summary and diffs, the
// typed approval, and the apply step.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "cli/coding.h"
#include "cli/dispatch.h"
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

// Writes the plan's summary, a "Move A to B" or "Remove A" line for each
// move source and removal, and the diff of every workspace change. Every
// text from the model or the project is sanitised.
base::Status printProposal(const project::EditPlan& plan, base::Writer& out);

// One line per written change: "Moved A to B" for a move source, nothing for a
// move destination, else "Removed", "Created" or "Updated" and the path.
base::Status printApplied(const std::vector<project::Change>& applied, base::Writer& out);

// Shows the plan and writes it only after the user typed APPLY. Without a
// console nothing is asked and the change is declined. `sources` and
// `request` are empty for a file operation without a task.
base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, Streams& io);

}  // namespace varnu::cli
