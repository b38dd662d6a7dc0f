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
#include "cli/test_evidence.h"
#include "cli/undo.h"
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

// The editor's own words; one deadline covers finding the project and copying.
constexpr std::chrono::seconds kCopyDeadline{25};
constexpr studio::WorkbenchCopyRules kCopyRules{
    .emptyHistory = "complete an exchange before copying a workbench",
    .notPaired = "connect a project sync token before copying this workbench",
    .projectTimeout = kCopyDeadline,
    .copyTimeout = kCopyDeadline,
};

}  // namespace

namespace {

// The editor's face of the test-evidence gate: the one decision line is read
// while the test runs, so that a line that is not a decision, or the end of
// input, stops it.
class editorEvidenceFace final : public TestEvidenceFace {
 public:
  explicit editorEvidenceFace(editorSession& s) : s_(s) {}

  base::Status testing(const base::Context& work) override {
    feed_.emplace(s_.lines, work, decisionLines::kOne);
    return {};
  }
  base::Status tested(const wire::TestEvidence& evidence) override {
    reviewID_ = VARNU_TRY(newReviewID());
    return s_.emit({.Kind = "test-evidence", .Review = reviewID_, .TestEvidence = evidence});
  }
  base::Result<bool> decide(const base::Context& work) override {
    auto decision = feed_->take();
    // Without a decision the reader has cancelled `work`.
    if (!decision || !*decision) {
      return base::fail(work.err().value_or(base::Error("editor input ended")));
    }
    if ((*decision)->Review != reviewID_) {
      return base::fail("the local test preview is no longer available");
    }
    return (*decision)->Action == "send-test-evidence";
  }
  base::Status declined() override { return s_.emit({.Kind = "discarded"}); }

 private:
  editorSession& s_;
  std::string reviewID_;
  std::optional<decisionFeed> feed_;
};

}  // namespace

base::Result<std::optional<wire::TestEvidence>> editorTestQuestion(
    editorSession& s, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources) {
  editorEvidenceFace face(s);
  return questionTestEvidence(s.ctx, root, profile, sources, face);
}

namespace {

// The editor's face of the undo review: one `undo-review` event, one decision
// line.
class editorUndoFace final : public UndoFace {
 public:
  editorUndoFace(editorSession& s, const WorkbenchTranscript& bench) : s_(s), bench_(bench) {}

  base::Status preview(const project::UndoPreview& preview) override {
    reviewID_ = VARNU_TRY(newReviewID());
    return s_.emit({.Kind = "undo-review",
                    .Review = reviewID_,
                    .Files = editorFiles(preview.changes),
                    .UndoBatches = static_cast<int64_t>(preview.count)});
  }
  base::Result<UndoDecision> decide(const base::Context& ctx) override {
    std::optional<std::string> line = VARNU_TRY(s_.lines.next(ctx));
    if (!line) return UndoDecision::kEnd;
    auto decision = decodeEditorDecision(*line);
    if (!decision || decision->Review != reviewID_) {
      return base::fail("this undo review is no longer available");
    }
    if (decision->Action == "discard") return UndoDecision::kDiscard;
    if (decision->Action != "undo") return base::fail("unknown undo review action");
    return UndoDecision::kUndo;
  }
  base::Status discarded() override { return s_.emit({.Kind = "discarded"}); }
  base::Status undone() override {
    return s_.emit(
        {.Kind = "undone", .Text = std::string(kUndoReply), .History = bench_.history()});
  }

 private:
  editorSession& s_;
  const WorkbenchTranscript& bench_;
  std::string reviewID_;
};

}  // namespace

base::Status editorUndo(editorSession& s) {
  VARNU_CHECK(wire::ValidateWorkbenchHistory(s.request.History));
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  WorkbenchTranscript bench;
  bench.replaceMessages(s.request.History);
  editorUndoFace face(s, bench);
  VARNU_CHECK(undoReview(s.ctx, root, face, &bench));
  return {};
}

base::Status editorGitReview(editorSession& s) {
  const editorRequest& r = s.request;
  VARNU_CHECK(studio::Validate(s.connection()));
  VARNU_CHECK(wire::ValidateWorkbenchHistory(r.History));
  wire::Request request = VARNU_TRY(studio::GitReviewRequest(r.Model, r.Prompt, r.Patch));
  WorkbenchTranscript bench;
  bench.replaceMessages(r.History);
  // The whole answer is collected: this flow streams no delta events.
  GitReviewAnswer answered =
      VARNU_TRY(gitReviewExchange(s.ctx, s.connection(), request, nullptr, &bench));
  return s.emit({.Kind = "answer",
                 .Text = std::move(answered.answer),
                 .History = bench.history(),
                 .ReviewFinding = std::move(answered.finding)});
}

namespace {

// Runs `use` on the sessions of this project folder and the request's server
// origin (the store points at the folder, which lives as long as the call).
template <class Use>
base::Status withSessions(const editorRequest& r, Use&& use) {
  VARNU_CHECK(studio::ValidateOrigin(r.Server));
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  const studio::SessionStore store = VARNU_TRY(studio::OpenSessionStore(root, r.Server));
  return use(store);
}

}  // namespace

base::Status editorLoadSession(editorSession& s) {
  return withSessions(s.request, [&](const studio::SessionStore& store) -> base::Status {
    return s.emit({.Kind = "session", .Session = VARNU_TRY(studio::Load(store, s.request.Name))});
  });
}

base::Status editorSaveSession(editorSession& s) {
  const editorRequest& r = s.request;
  return withSessions(r, [&](const studio::SessionStore& store) -> base::Status {
    studio::SessionInfo saved =
        VARNU_TRY(studio::Save(store, r.Name, r.History, r.Files, r.Notes));
    return s.emit({.Kind = "saved", .Text = saved.Name});
  });
}

base::Status editorListSessions(editorSession& s) {
  return withSessions(s.request, [&](const studio::SessionStore& store) -> base::Status {
    return s.emit({.Kind = "sessions", .Sessions = VARNU_TRY(studio::List(store))});
  });
}

base::Status editorDeleteSession(editorSession& s) {
  return withSessions(s.request, [&](const studio::SessionStore& store) -> base::Status {
    VARNU_CHECK(studio::Delete(store, s.request.Name));
    return s.emit({.Kind = "deleted"});
  });
}

base::Status editorCompactWorkbench(editorSession& s) {
  const editorRequest& r = s.request;
  return withSessions(r, [&](const studio::SessionStore& store) -> base::Status {
    WorkbenchTranscript bench;
    bench.replaceMessages(r.History);
    VARNU_CHECK(bench.SetNotes(r.Notes));
    return s.emit(
        {.Kind = "compacted", .Compacted = VARNU_TRY(bench.compact(store, r.Files, r.Draft))});
  });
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
