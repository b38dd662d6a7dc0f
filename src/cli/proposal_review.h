// The review of an edit proposal before anything is written, written once for
// every face: the proposal is shown, tested in local Docker, revised after a
// failed test, and then applied or discarded. The flow does the work and keeps
// the rules (no apply after a failed test, only the failed suite may run
// again, a revision needs a failed test's diagnostic); a face renders what the
// flow reports and answers the one question it asks: what next. The terminal
// answers by typed words (terminal_review.h), the editor by decision lines, a
// face that asks for permissions by its permission answers.
//
//   TerminalReviewFace face(session, ui);
//   ReviewOutcome done = VARNU_TRY(reviewProposal(ctx, input, face));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "platform/root_dir.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/proposal/revision.h"
#include "project/selection/snapshot.h"
#include "project/verify/verification.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

inline constexpr std::string_view kNothingProposedReply = "No file changes were proposed.";
inline constexpr std::string_view kDeclinedReply =
    "The user declined the proposed edits. The files were left unchanged.";

// One test run of the proposal under review.
struct ReviewTest {
  std::string profile;
  bool compare = false;
  // The run; after a run that could not complete only its baseline, if any.
  project::Verification result;
  std::optional<base::Error> error;  // the run could not complete
  // The diagnostic excerpt of a failed run, as the output gave it; empty when
  // the proposal cannot be revised (no task to revise).
  std::string feedback;

  bool failed() const { return error.has_value() || result.ExitCode != 0; }
};

// What the review stands at.
struct ReviewState {
  project::EditPlan plan;            // the current proposal
  wire::Request request;             // its request (the route follows a revision)
  std::optional<ReviewTest> lastTest;
  int revisions = 0;

  // The suite that must pass before the proposal may be applied: the last
  // test's while it failed or could not run.
  std::string requiredProfile() const;
};

// A face's answer to "apply, discard, verify or revise?".
struct ReviewDecision {
  enum class Kind { kApply, kDiscard, kVerify, kRevise, kEnd };
  Kind kind = Kind::kEnd;
  std::string profile;                  // kVerify
  bool compare = false;                 // kVerify: against the working tree too
  std::string feedback;                 // kRevise: the diagnostic to send
  project::RevisionOptions revision;    // kRevise: route and starting files

  static ReviewDecision apply() { return {.kind = Kind::kApply}; }
  static ReviewDecision discard() { return {.kind = Kind::kDiscard}; }
  // The decider has nothing more to say (input ended): nothing is written.
  static ReviewDecision end() { return {.kind = Kind::kEnd}; }
  static ReviewDecision verify(std::string profile, bool compare) {
    return {.kind = Kind::kVerify, .profile = std::move(profile), .compare = compare};
  }
  static ReviewDecision revise(std::string feedback, project::RevisionOptions options) {
    return {.kind = Kind::kRevise, .feedback = std::move(feedback), .revision = std::move(options)};
  }
};

// A face of the review. Every report may fail, which ends the review with
// that error.
class ReviewFace {
 public:
  virtual ~ReviewFace() = default;

  // Nothing to write: the plan as proposed and the reply recorded for it.
  virtual base::Status nothingProposed(const project::EditPlan& plan) = 0;
  virtual std::string_view nothingProposedReply() const { return kNothingProposedReply; }
  // The proposal is open for decisions.
  virtual base::Status proposed(const ReviewState& state) = 0;
  // What next. `work` is the context tests and revisions run on; a face may
  // cancel it (its input ended) to stop them.
  virtual base::Result<ReviewDecision> decide(const base::Context& work,
                                              const ReviewState& state) = 0;
  // A test starts, and its run is in `state.lastTest`.
  virtual base::Status testing(std::string_view /*profile*/, bool /*compare*/) { return {}; }
  virtual base::Status tested(const base::Context& work, const ReviewState& state) = 0;
  // A revision replaced the proposal; its test follows at once with the suite
  // that failed.
  virtual base::Status revised(const ReviewState& state) = 0;
  // A revision was refused or could not run; the review stays open unless
  // the face fails.
  virtual base::Status revisionFailed(const base::Error& error) = 0;
  // The end: the changes written and the recorded reply, or the declined reply.
  virtual base::Status applied(const std::vector<project::Change>& changes,
                               std::string_view reply) = 0;
  virtual base::Status discarded(std::string_view reply) = 0;
};

// What is reviewed. `sources` and `request` are empty for a file operation
// without a task.
struct ReviewInput {
  const platform::RootDir* root = nullptr;
  studio::Connection connection;
  const std::vector<project::Snapshot>& sources;
  wire::Request request;
  project::EditPlan plan;
  std::string recordedPrompt;       // the user's side of the recorded exchange
  Workbench* workbench = nullptr;   // where the exchange is recorded, if anywhere
};

// What a review ends with: the reply recorded as the assistant's answer
// (empty when the decider ended without a word) and the changes written.
struct ReviewOutcome {
  std::string reply;
  std::vector<project::Change> applied;
};

// Runs the review to its end. The exchange is recorded when the change was
// written, and otherwise unless `ctx` was cancelled.
base::Result<ReviewOutcome> reviewProposal(const base::Context& ctx, ReviewInput input,
                                           ReviewFace& face);

}  // namespace varnu::cli
