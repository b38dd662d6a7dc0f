// The question and edit turns of the editor protocol and the edit review
// loop with its verify, revise, apply and discard decisions.
#include "base/unicode.h"
#include "cli/answer.h"
#include "cli/coding.h"
#include "cli/editor/decision_feed.h"
#include "cli/editor/editor_session.h"
#include "cli/proposal_review.h"
#include "cli/workbench/transcript.h"
#include "project/proposal/syntax_check.h"
#include "project/transaction/journal.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"
#include "studio/revision.h"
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

// What the review loop works on.
struct openReview {
  editorSession& s;
  const platform::RootDir& root;
  WorkbenchTranscript& bench;
  const std::string& prompt;  // what is recorded as the user's side
  const BuiltRequest& built;
  bool operationOnly = false;
  wire::Request request;      // the current request (its route follows a revision)
  project::EditPlan plan;     // the current plan
  std::string reviewID;
  editorEvent lastVerification;
};

// A test run of `plan` as an event: the result always, and for a failed or
// broken run the profile that must be repeated, with the feedback excerpt or
// the error.
editorEvent verificationEvent(const base::Context& ctx, const platform::RootDir& root,
                              const std::string& profile, bool compare,
                              const project::EditPlan& plan) {
  std::shared_ptr<const project::Verification> baseline;
  base::Result<project::Verification> run =
      compare ? project::CompareVerification(ctx, root, profile, plan, &baseline)
              : project::Verify(ctx, root, profile, plan);
  editorEvent event{.Kind = "verification"};
  if (!run) {
    project::Verification broken;
    broken.Baseline = baseline;
    event.Result = std::move(broken);
    event.Text = run.error().message();
    event.RequiredProfile = profile;
    return event;
  }
  if (run->ExitCode != 0) {
    event.RequiredProfile = profile;
    event.Feedback = project::TestFeedback(run->Output);
  }
  event.Result = std::move(*run);
  return event;
}

base::Status emitReview(openReview& r, std::string kind, editorEvent event) {
  event.Kind = std::move(kind);
  r.reviewID = VARNU_TRY(newReviewID());
  event.Review = r.reviewID;
  event.Files = editorFiles(VARNU_TRY(r.plan.workspaceChanges()));
  return r.s.emit(event);
}

// The revise decision. A revision that cannot run is reported as an event and
// the review stays open.
base::Status revise(openReview& r, const base::Context& child, const editorDecision& d) {
  const editorEvent& failed = r.lastVerification;
  if (failed.Feedback.empty()) {
    return r.s.emit({.Kind = "revision-error",
                     .Text = "Review the diagnostic from a failed test before revising."});
  }
  auto revised = [&]() -> base::Result<std::pair<project::EditPlan, std::string>> {
    project::EditRevision revision = VARNU_TRY(project::PrepareRevision(
        r.built.sources, failed.RequiredProfile, failed.Result ? failed.Result->ExitCode : 0,
        d.Feedback, {r.request, r.plan, project::RevisionOptions{d.Model, d.FromOriginal}}));
    project::EditPlan plan = VARNU_TRY(studio::Revise(r.s.connection(), child, r.root, revision,
                                                      project::CheckSyntax));
    return std::pair{std::move(plan), revision.request.Model};
  }();
  // The server's words may echo the token the request came with.
  if (!revised) {
    return r.s.emit(
        {.Kind = "revision-error", .Text = studio::maskSecrets(revised.error().message())});
  }
  const bool compare = failed.Result && failed.Result->Baseline;
  editorEvent event =
      verificationEvent(child, r.root, failed.RequiredProfile, compare, revised->first);
  if (child.done()) return {};  // input ended: the loop hears of it next
  r.plan = std::move(revised->first);
  r.request.Model = revised->second;
  event.Model = revised->second;
  r.lastVerification = event;
  return emitReview(r, "revised", std::move(event));
}

// Runs decisions until apply, discard or the end of input.
base::Status reviewLoop(openReview& r) {
  VARNU_CHECK(emitReview(r, "review", {}));
  base::Context child = r.s.ctx.withCancel();
  decisionFeed feed(r.s.lines, child);
  for (;;) {
    std::optional<editorDecision> next = VARNU_TRY(feed.take());
    if (!next) return {};
    const editorDecision& d = *next;
    if (d.Review != r.reviewID) return base::fail("this editor review is no longer available");
    if (d.Action == "apply") {
      if (!r.lastVerification.RequiredProfile.empty()) {
        return base::fail("a successful verification is required after a failed run");
      }
      if (auto err = r.s.ctx.err()) return base::fail(*err);
      VARNU_CHECK(project::Apply(r.root, r.plan));
      std::string summary = project::AppliedSummary(VARNU_TRY(r.plan.workspaceChanges()));
      r.bench.record(r.prompt, summary);
      return r.s.emit({.Kind = "applied", .Text = summary, .History = r.bench.history()});
    }
    if (d.Action == "discard") {
      r.bench.record(r.prompt, kDeclinedReply);
      return r.s.emit(
          {.Kind = "discarded", .Text = std::string(kDeclinedReply), .History = r.bench.history()});
    }
    if (d.Action == "verify") {
      if (!project::isVerificationProfile(d.Profile)) {
        return base::fail("choose the Python, Go, Node.js, or npm verification suite");
      }
      const std::string& required = r.lastVerification.RequiredProfile;
      if (!required.empty() && d.Profile != required) {
        return base::fail("repeat the failed verification suite before approving this proposal");
      }
      editorEvent event = verificationEvent(child, r.root, d.Profile, d.Compare, r.plan);
      if (child.done()) continue;  // input ended: the loop hears of it next
      if (r.operationOnly) event.Feedback.clear();
      r.lastVerification = event;
      VARNU_CHECK(r.s.emit(event));
      continue;
    }
    if (d.Action == "revise") {
      VARNU_CHECK(revise(r, child, d));
      continue;
    }
    return base::fail("unknown editor review action");
  }
}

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
  const std::string recorded = operationOnly ? session.fileOperations.Summary : prompt;
  if (VARNU_TRY(plan.workspaceChanges()).empty()) {
    bench.record(recorded, kNoChangesReply);
    return s.emit({.Kind = "answer", .Text = std::string(kNoChangesReply),
                   .History = bench.history()});
  }
  openReview review{s, root, bench, recorded, built, operationOnly, built.request, std::move(plan),
                    {}, {}};
  return reviewLoop(review);
}

}  // namespace varnu::cli
