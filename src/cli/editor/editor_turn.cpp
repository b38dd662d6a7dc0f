// The question and edit turns of the editor protocol, and the editor's face
// of the proposal review, whose decisions are decision lines.
#include "base/unicode.h"
#include "cli/answer.h"
#include "cli/coding.h"
#include "cli/editor/decision_feed.h"
#include "cli/editor/editor_session.h"
#include "cli/proposal_review.h"
#include "cli/workbench/transcript.h"
#include "project/proposal/revision.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"
#include "studio/secret_mask.h"
#include "wire/workbench_history.h"

namespace varnu::cli {

namespace {

inline constexpr std::string_view kNoChangesReply = "No file changes proposed.";

// The checks of a question or edit before anything is read or sent.
base::Status checkTurn(const editorRequest& r) {
  const bool edit = r.Action == "edit";
  const bool operationOnly = fileOperationOnly(r);
  const bool fileOperations =
      !r.MoveFiles.empty() || !r.NewFiles.empty() || !r.RemoveFiles.empty();
  if ((base::trimSpace(r.Prompt).empty() && !operationOnly) ||
      r.Files.size() + r.ReadOnlyFiles.size() > 8 ||
      (!edit && (fileOperations || !r.ReadOnlyFiles.empty())) ||
      (operationOnly && !r.ReadOnlyFiles.empty())) {
    return base::fail(std::string(kCodingRequestRefusal));
  }
  if (!r.TestProfile.empty() && (edit || !project::isVerificationProfile(r.TestProfile))) {
    return base::fail("choose a test suite for a coding question");
  }
  if (r.GitFollowUp && (!edit || fileOperations)) {
    return base::fail("a Git review follow-up can only edit existing reviewed files");
  }
  return wire::ValidateWorkbenchHistory(r.History);
}

// The editor's face of the proposal review: each step becomes an event, and
// decisions come from the decision lines, read on their own task so that a
// test or a revision in progress stops when the input ends.
class editorReviewFace final : public ReviewFace {
 public:
  editorReviewFace(editorSession& s, const WorkbenchTranscript& bench) : s_(s), bench_(bench) {}

  std::string_view nothingProposedReply() const override { return kNoChangesReply; }
  base::Status nothingProposed(const project::EditPlan&) override {
    return s_.emit(
        {.Kind = "answer", .Text = std::string(kNoChangesReply), .History = bench_.history()});
  }

  base::Status proposed(const ReviewState& state) override {
    return emitReview("review", state, {});
  }

  base::Result<ReviewDecision> decide(const base::Context& work, const ReviewState&) override {
    if (!feed_) feed_.emplace(s_.lines, work);
    std::optional<editorDecision> next = VARNU_TRY(feed_->take());
    if (!next) return ReviewDecision::end();
    const editorDecision& d = *next;
    if (d.Review != reviewID_) return base::fail("this editor review is no longer available");
    if (d.Action == "apply") {
      // An editor request interrupted before its approval is acted on writes
      // nothing (at the terminal the typed APPLY itself is the commitment).
      VARNU_CHECK(s_.ctx.check());
      return ReviewDecision::apply();
    }
    if (d.Action == "discard") return ReviewDecision::discard();
    if (d.Action == "verify") return ReviewDecision::verify(d.Profile, d.Compare);
    if (d.Action == "revise") {
      return ReviewDecision::revise(d.Feedback, project::RevisionOptions{d.Model, d.FromOriginal});
    }
    return base::fail("unknown editor review action");
  }

  // A test run as an event: the result always, and for a failed or broken run
  // the profile that must be repeated, with the feedback excerpt or the error.
  base::Status tested(const base::Context&, const ReviewState& state) override {
    const ReviewTest& run = *state.lastTest;
    editorEvent event{.Kind = "verification", .Result = run.result};
    if (run.error) {
      event.Text = run.error->message();
      event.RequiredProfile = run.profile;
    } else if (run.result.ExitCode != 0) {
      event.RequiredProfile = run.profile;
      event.Feedback = run.feedback;
    }
    if (!std::exchange(revised_, false)) return s_.emit(event);
    event.Model = state.request.Model;
    return emitReview("revised", state, std::move(event));
  }

  // A revision is shown with its test, as one event.
  base::Status revised(const ReviewState&) override {
    revised_ = true;
    return {};
  }

  // The server's words may echo the token the request came with.
  base::Status revisionFailed(const base::Error& error) override {
    return s_.emit({.Kind = "revision-error", .Text = studio::maskSecrets(error.message())});
  }

  base::Status applied(const std::vector<project::Change>&, std::string_view reply) override {
    return s_.emit({.Kind = "applied", .Text = std::string(reply), .History = bench_.history()});
  }

  base::Status discarded(std::string_view reply) override {
    return s_.emit(
        {.Kind = "discarded", .Text = std::string(reply), .History = bench_.history()});
  }

 private:
  base::Status emitReview(std::string kind, const ReviewState& state, editorEvent event) {
    event.Kind = std::move(kind);
    reviewID_ = VARNU_TRY(newReviewID());
    event.Review = reviewID_;
    event.Files = editorFiles(VARNU_TRY(state.plan.workspaceChanges()));
    return s_.emit(event);
  }

  editorSession& s_;
  const WorkbenchTranscript& bench_;
  std::string reviewID_;
  bool revised_ = false;
  std::optional<decisionFeed> feed_;
};

}  // namespace

base::Status editorTurn(editorSession& s) {
  const editorRequest& r = s.request;
  VARNU_CHECK(checkTurn(r));
  const bool edit = r.Action == "edit";
  const bool operationOnly = fileOperationOnly(r);
  const std::string prompt(base::trimSpace(r.Prompt));

  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  codingSession session;
  session.root = &root;
  session.connection = s.connection();
  session.route = r.Model;
  // A fix of a review finding carries only the task, the sources and the finding.
  session.sendInstructions = r.Instructions && !r.GitFollowUp;
  session.references = r.ReadOnlyFiles;
  if (!r.MoveFiles.empty() || !r.RemoveFiles.empty()) {
    session.fileOperations =
        VARNU_TRY(project::PrepareFileOperations(root, r.MoveFiles, r.RemoveFiles));
  }
  WorkbenchTranscript bench;
  bench.replaceMessages(r.History);
  VARNU_CHECK(bench.SetNotes(r.Notes));
  session.workbench = &bench;

  BuiltRequest built;
  if (!operationOnly) {
    built = VARNU_TRY(turnRequest(r.Action, prompt, r.Files, session, r.NewFiles));
    if (r.GitFollowUp) VARNU_CHECK(r.GitFollowUp->PrepareEdit(built.request, built.sources));
  }

  if (!edit) {
    if (!r.TestProfile.empty()) {
      auto evidence = VARNU_TRY(editorTestQuestion(s, root, r.TestProfile, built.sources));
      if (!evidence) return {};
      built.request.TestEvidence = std::move(*evidence);
    }
    // A failed delta write cancels the answer (runEditor reports the write
    // error first), also when the last fragment had already arrived.
    base::Context answerCtx = s.ctx.withCancel();
    s.ui.streamInto(answerCtx);
    base::Result<std::string> answer = streamAnswer(answerCtx, s.connection(), built.request, s.ui);
    if (s.ui.writeError() && answer) return base::fail(*s.ui.writeError());
    VARNU_CHECK(answer);
    bench.record(prompt, *answer);
    return s.emit({.Kind = "answer", .Text = *answer, .History = bench.history()});
  }

  project::EditPlan plan =
      operationOnly ? session.fileOperations : VARNU_TRY(proposeEdit(s.ctx, session, built));
  editorReviewFace face(s, bench);
  VARNU_CHECK(reviewProposal(
      s.ctx,
      ReviewInput{.root = &root,
                  .connection = s.connection(),
                  .sources = built.sources,
                  .request = built.request,
                  .plan = std::move(plan),
                  .recordedPrompt = operationOnly ? session.fileOperations.Summary : prompt,
                  .workbench = &bench},
      face));
  return {};
}

}  // namespace varnu::cli
