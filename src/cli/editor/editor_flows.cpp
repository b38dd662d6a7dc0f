// The side flows of the editor protocol: test evidence for a question, the
// undo review, the Git review answer, the saved-session and compaction
// actions, copying to the paired project, and npm preparation.
#include <chrono>

#include "cli/answer.h"
#include "cli/coding.h"
#include "cli/editor/decision_feed.h"
#include "cli/editor/editor_session.h"
#include "cli/git_commands.h"
#include "cli/prepare.h"
#include "cli/workbench/transcript.h"
#include "project/transaction/undo_history.h"
#include "project/verify/verification.h"
#include "studio/git_review.h"
#include "studio/requests.h"
#include "studio/session_store.h"
#include "studio/workbench_copy.h"
#include "wire/review_text.h"
#include "wire/workbench_history.h"

namespace varnu::cli {

namespace {

inline constexpr std::string_view kUndoPrompt = "Undo the last approved edit.";
inline constexpr std::string_view kUndoReply =
    "Restored the files affected by the last approved edit.";

// The editor's own words; one deadline covers finding the project and copying.
constexpr std::chrono::seconds kCopyDeadline{25};
constexpr studio::WorkbenchCopyRules kCopyRules{
    .emptyHistory = "complete an exchange before copying a workbench",
    .notPaired = "connect a project sync token before copying this workbench",
    .projectTimeout = kCopyDeadline,
    .copyTimeout = kCopyDeadline,
};

}  // namespace

base::Result<std::optional<wire::TestEvidence>> editorTestQuestion(
    editorSession& s, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources) {
  base::Context child = s.ctx.withCancel();
  decisionFeed reader(s.lines, child, decisionLines::kOne);
  wire::TestEvidence evidence =
      VARNU_TRY(project::VerifyQuestion(child, root, profile, sources));
  const std::string reviewID = VARNU_TRY(newReviewID());
  VARNU_CHECK(s.emit({.Kind = "test-evidence", .Review = reviewID, .TestEvidence = evidence}));
  auto decision = reader.take();
  // Without a decision the reader has cancelled `child`.
  if (!decision || !*decision) return base::fail(child.err().value_or(base::Error("editor input ended")));
  if ((*decision)->Review != reviewID) {
    return base::fail("the local test preview is no longer available");
  }
  if ((*decision)->Action != "send-test-evidence") {
    VARNU_CHECK(s.emit({.Kind = "discarded"}));
    return std::optional<wire::TestEvidence>();
  }
  if (auto err = s.ctx.err()) return base::fail(*err);
  return std::optional<wire::TestEvidence>(std::move(evidence));
}

base::Status editorUndo(editorSession& s) {
  VARNU_CHECK(wire::ValidateWorkbenchHistory(s.request.History));
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  project::UndoPreview preview = VARNU_TRY(project::PreviewUndo(root));
  const std::string reviewID = VARNU_TRY(newReviewID());
  VARNU_CHECK(s.emit({.Kind = "undo-review",
                      .Review = reviewID,
                      .Files = editorFiles(preview.changes),
                      .UndoBatches = static_cast<int64_t>(preview.count)}));
  std::optional<std::string> line = VARNU_TRY(s.lines.next(s.ctx));
  if (!line) return {};
  auto decision = decodeEditorDecision(*line);
  if (!decision || decision->Review != reviewID) {
    return base::fail("this undo review is no longer available");
  }
  if (decision->Action == "discard") return s.emit({.Kind = "discarded"});
  if (decision->Action != "undo") return base::fail("unknown undo review action");
  if (auto err = s.ctx.err()) return base::fail(*err);
  VARNU_CHECK(project::Undo(root, preview.id));
  WorkbenchTranscript bench;
  bench.replaceMessages(s.request.History);
  bench.record(kUndoPrompt, kUndoReply);
  return s.emit({.Kind = "undone", .Text = std::string(kUndoReply), .History = bench.history()});
}

base::Status editorGitReview(editorSession& s) {
  const editorRequest& r = s.request;
  VARNU_CHECK(studio::Validate(s.connection()));
  VARNU_CHECK(wire::ValidateWorkbenchHistory(r.History));
  wire::Request request = VARNU_TRY(studio::GitReviewRequest(r.Model, r.Prompt, r.Patch));
  // The whole answer is collected: this flow streams no delta events.
  std::string answer;
  VARNU_CHECK(studio::Complete(
      s.connection(), s.ctx, [&](std::string_view fragment) { answer.append(fragment); },
      request));
  WorkbenchTranscript bench;
  bench.replaceMessages(r.History);
  bench.record(gitReviewExchangePrompt(request), answer);
  return s.emit({.Kind = "answer",
                 .Text = answer,
                 .History = bench.history(),
                 .ReviewFinding = wire::ReviewFindingExcerpt(answer)});
}

base::Status editorSavedSession(editorSession& s) {
  const editorRequest& r = s.request;
  VARNU_CHECK(studio::ValidateOrigin(r.Server));
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  studio::SessionStore store = VARNU_TRY(studio::OpenSessionStore(root, r.Server));
  const std::string& action = r.Action;
  if (action == "load-session") {
    return s.emit({.Kind = "session", .Session = VARNU_TRY(studio::Load(store, r.Name))});
  }
  if (action == "save-session") {
    studio::SessionInfo saved =
        VARNU_TRY(studio::Save(store, r.Name, r.History, r.Files, r.Notes));
    return s.emit({.Kind = "saved", .Text = saved.Name});
  }
  if (action == "list-sessions") {
    return s.emit({.Kind = "sessions", .Sessions = VARNU_TRY(studio::List(store))});
  }
  if (action == "delete-session") {
    VARNU_CHECK(studio::Delete(store, r.Name));
    return s.emit({.Kind = "deleted"});
  }
  if (action == "compact-workbench") {
    WorkbenchTranscript bench;
    bench.replaceMessages(r.History);
    VARNU_CHECK(bench.SetNotes(r.Notes));
    return s.emit({.Kind = "compacted",
                   .Compacted = VARNU_TRY(bench.compact(store, r.Files, r.Draft))});
  }
  return base::fail("unknown session command");
}

base::Status editorCopySession(editorSession& s) {
  const editorRequest& r = s.request;
  const bool preview = r.Action == "copy-preview";
  // The preview stops before anything is copied; the copy goes only to the
  // project the editor previewed, in case the token was paired anew since.
  auto approve = [&](const wire::Project& paired) -> base::Result<bool> {
    if (preview) {
      VARNU_CHECK(s.emit({.Kind = "copy-preview", .Project = paired}));
      return false;
    }
    if (r.ProjectID != paired.ID) return base::fail("the paired project changed before copying");
    return true;
  };
  std::optional<wire::Chat> chat = VARNU_TRY(studio::CopyToPairedProject(
      s.connection(), s.ctx.withTimeout(kCopyDeadline), r.History, r.Name, kCopyRules, approve));
  if (!chat) return {};
  return s.emit({.Kind = "copied", .Chat = std::move(*chat)});
}

base::Status editorPrepareNPM(editorSession& s) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  // npm's output goes as it is: the event's JSON carries any character, and
  // the editor shows it its own way.
  npmPreparation prepared = prepareNPM(s.ctx, root);
  if (prepared.status) return s.emit({.Kind = "npm-prepared", .Text = std::move(prepared.output)});
  // npm's own words explain a failure best; without them only the error can.
  if (prepared.output.empty()) return std::move(prepared.status);
  return s.emit({.Kind = "npm-prepare-error",
                 .Text = prepared.output + "\n" + prepared.status.error().message()});
}

}  // namespace varnu::cli
