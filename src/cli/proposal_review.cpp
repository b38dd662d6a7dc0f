#include "cli/proposal_review.h"

#include "project/proposal/syntax_check.h"
#include "project/transaction/journal.h"
#include "project/verify/profiles.h"
#include "studio/revision.h"

namespace varnu::cli {

std::string ReviewState::requiredProfile() const {
  if (!lastTest || !lastTest->failed()) return {};
  return lastTest->profile;
}

namespace {

class reviewRun {
 public:
  reviewRun(const base::Context& ctx, ReviewInput& input, ReviewFace& face)
      : ctx_(ctx), work_(ctx.withCancel()), in_(input), face_(face) {
    state_.plan = std::move(input.plan);
    state_.request = std::move(input.request);
  }

  base::Result<ReviewOutcome> run() {
    std::vector<project::Change> changes = VARNU_TRY(state_.plan.workspaceChanges());
    if (changes.empty()) {
      std::string reply(face_.nothingProposedReply());
      record(reply, false);
      VARNU_CHECK(face_.nothingProposed(state_.plan));
      return ReviewOutcome{std::move(reply), {}};
    }
    VARNU_CHECK(face_.proposed(state_));
    for (;;) {
      ReviewDecision next = VARNU_TRY(face_.decide(work_, state_));
      switch (next.kind) {
        case ReviewDecision::Kind::kEnd:
          return ReviewOutcome{};
        case ReviewDecision::Kind::kApply:
          return apply();
        case ReviewDecision::Kind::kDiscard: {
          std::string reply(kDeclinedReply);
          record(reply, false);
          VARNU_CHECK(face_.discarded(reply));
          return ReviewOutcome{std::move(reply), {}};
        }
        case ReviewDecision::Kind::kVerify:
          VARNU_CHECK(verify(next));
          break;
        case ReviewDecision::Kind::kRevise:
          VARNU_CHECK(revise(next));
          break;
      }
    }
  }

 private:
  // A test run of `plan`: the result always, the error of a run that could
  // not complete, and the diagnostic of a failed run when there is a task to
  // revise.
  base::Result<ReviewTest> test(const std::string& profile, bool compare,
                                const project::EditPlan& plan) {
    if (!in_.root) return base::fail("no project root to test the edit in");
    VARNU_CHECK(face_.testing(profile, compare));
    ReviewTest out{.profile = profile, .compare = compare};
    std::shared_ptr<const project::Verification> baseline;
    base::Result<project::Verification> run =
        compare ? project::CompareVerification(work_, *in_.root, profile, plan, &baseline)
                : project::Verify(work_, *in_.root, profile, plan);
    if (!run) {
      out.result.Baseline = baseline;
      out.error = run.error();
      return out;
    }
    if (run->ExitCode != 0 && !state_.request.Prompt.empty()) {
      out.feedback = project::TestFeedback(run->Output);
    }
    out.result = std::move(*run);
    return out;
  }

  base::Status verify(const ReviewDecision& d) {
    if (!project::isVerificationProfile(d.profile)) {
      return base::fail("choose the Python, Go, Node.js, or npm verification suite");
    }
    const std::string required = state_.requiredProfile();
    if (!required.empty() && d.profile != required) {
      return base::fail("repeat the failed verification suite before approving this proposal");
    }
    ReviewTest run = VARNU_TRY(test(d.profile, d.compare, state_.plan));
    if (work_.done()) return stopped();
    state_.lastTest = std::move(run);
    return face_.tested(work_, state_);
  }

  base::Status revise(const ReviewDecision& d) {
    const std::optional<ReviewTest>& failed = state_.lastTest;
    if (!failed || failed->feedback.empty()) {
      return face_.revisionFailed(
          base::Error("Review the diagnostic from a failed test before revising."));
    }
    base::Result<project::EditRevision> revision =
        project::PrepareRevision(in_.sources, failed->profile, failed->result.ExitCode,
                                 d.feedback, {state_.request, state_.plan, d.revision});
    if (!revision) return face_.revisionFailed(revision.error());
    base::Result<project::EditPlan> plan =
        studio::Revise(in_.connection, work_, *in_.root, *revision, project::CheckSyntax);
    if (!plan) return face_.revisionFailed(plan.error());
    const std::string profile = failed->profile;
    const bool compare = failed->compare;
    ReviewState next = state_;
    next.plan = std::move(*plan);
    next.request.Model = revision->request.Model;
    next.revisions += 1;
    VARNU_CHECK(face_.revised(next));
    ReviewTest run = VARNU_TRY(test(profile, compare, next.plan));
    if (work_.done()) return stopped();
    next.lastTest = std::move(run);
    state_ = std::move(next);
    return face_.tested(work_, state_);
  }

  // An approved change is written even when an interrupt arrives after the
  // approval, and the apply step is not cancellable once started: once the
  // journal record is saved the batch either completes, rolls back or is left
  // for recovery.
  base::Result<ReviewOutcome> apply() {
    if (!state_.requiredProfile().empty()) {
      return base::fail("a successful verification is required after a failed run");
    }
    if (!in_.root) return base::fail("no project root to apply the edit to");
    VARNU_CHECK(project::Apply(*in_.root, state_.plan));
    std::vector<project::Change> applied = VARNU_TRY(state_.plan.workspaceChanges());
    std::string reply = project::AppliedSummary(applied);
    record(reply, true);
    VARNU_CHECK(face_.applied(applied, reply));
    return ReviewOutcome{std::move(reply), std::move(applied)};
  }

  // A run that was cancelled is not reported: an interrupt ends the review,
  // and when the face cancelled the work (its input ended) it hears of that
  // in its next decision.
  base::Status stopped() const {
    VARNU_CHECK(ctx_.check());
    return {};
  }

  // A written batch is recorded even when an interrupt arrived meanwhile.
  void record(std::string_view reply, bool written) {
    if (in_.workbench && (written || !ctx_.done())) in_.workbench->record(in_.recordedPrompt, reply);
  }

  const base::Context& ctx_;
  base::Context work_;
  ReviewInput& in_;
  ReviewFace& face_;
  ReviewState state_;
};

}  // namespace

base::Result<ReviewOutcome> reviewProposal(const base::Context& ctx, ReviewInput input,
                                           ReviewFace& face) {
  reviewRun run(ctx, input, face);
  return run.run();
}

}  // namespace varnu::cli
