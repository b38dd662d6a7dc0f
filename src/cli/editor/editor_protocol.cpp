#include "cli/editor/editor_protocol.h"

#include "base/unicode.h"
#include "cli/editor/editor_session.h"
#include "platform/console.h"
#include "project/git/changed_lines.h"
#include "project/git/review.h"
#include "project/search/context_ranking.h"
#include "studio/exploration.h"
#include "studio/requests.h"
#include "studio/workbench_notes.h"
#include "wire/workbench_history.h"

namespace varnu::cli {

bool fileOperationOnly(const editorRequest& request) {
  return request.Action == "edit" && base::trimSpace(request.Prompt).empty() &&
         (!request.MoveFiles.empty() || !request.RemoveFiles.empty()) &&
         request.NewFiles.empty();
}

namespace {

base::Status emitContext(editorSession& s, project::ContextResult result) {
  return s.emit({.Kind = "context", .Context = std::move(result)});
}

// The actions that need nothing from Studio, or only a checked origin.
std::optional<base::Status> localAction(editorSession& s) {
  const editorRequest& r = s.request;
  const std::string& action = r.Action;
  if (action == "undo") return editorUndo(s);
  if (action == "git-review") return editorGitReview(s);
  if (action == "draft-notes") {
    VARNU_CHECK(studio::Validate(s.connection()));
    std::string draft = VARNU_TRY(
        studio::DraftWorkbenchNotes(s.connection(), s.ctx, r.Model, r.Notes, r.History));
    return s.emit({.Kind = "notes-draft", .Text = std::move(draft)});
  }
  if (action == "prepare-npm") return editorPrepareNPM(s);
  if (action == "find-context") {
    platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
    return emitContext(s, VARNU_TRY(project::SuggestContext(s.ctx, root, r.Prompt)));
  }
  if (action == "changed-lines") {
    platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
    return emitContext(s, VARNU_TRY(project::ChangedContext(s.ctx, root)));
  }
  if (action == "load-session" || action == "save-session" || action == "list-sessions" ||
      action == "delete-session" || action == "compact-workbench") {
    return editorSavedSession(s);
  }
  if (action == "validate-notes") {
    return s.emit({.Kind = "notes", .Text = VARNU_TRY(wire::NormalizeWorkbenchNotes(r.Notes))});
  }
  if (action == "git-review-preview") {
    platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
    return s.emit({.Kind = "git-review-preview",
                   .GitReview = VARNU_TRY(project::PrepareGitReview(s.ctx, root, r.Files))});
  }
  return std::nullopt;
}

// The actions that talk to Studio, after the connection check.
base::Status studioAction(editorSession& s) {
  const editorRequest& r = s.request;
  const std::string& action = r.Action;
  if (!fileOperationOnly(r)) VARNU_CHECK(studio::Validate(s.connection()));
  if (action == "models") {
    std::vector<wire::Model> routes;
    VARNU_CHECK(studio::getJSON(s.connection(), s.ctx, "/api/models", studio::kModelsLimit,
                                routes));
    return s.emit({.Kind = "models", .Models = std::move(routes)});
  }
  if (action == "copy-preview" || action == "copy-session") return editorCopySession(s);
  if (action == "explore-context") {
    platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
    project::ContextResult result = VARNU_TRY(studio::ExploreWorkspace(
        s.connection(), s.ctx, root, r.Model, base::trimSpace(r.Prompt), r.Files));
    return emitContext(s, std::move(result));
  }
  if (action == "ask" || action == "plan" || action == "edit") return editorTurn(s);
  return base::fail(std::string(kCodingRequestRefusal));
}

}  // namespace

base::Status runEditor(const base::Context& ctx, int input, base::Writer& out) {
  editorLineReader lines(input);
  auto first = lines.next(ctx);
  if (!first || !*first) return base::fail(std::string(kExpectedRequest));
  editorRequest request = VARNU_TRY(decodeEditorRequest(**first));

  // A failed queue event cancels the request; a failed delta only the answer.
  base::Context requestCtx = ctx.withCancel();
  eventEmitter events(out);
  EditorInteraction ui(events, requestCtx, request.Stream);
  base::Context flowCtx = request.QueueProgress ? withQueueProgress(requestCtx, ui) : requestCtx;
  editorSession s{flowCtx, request, lines, events, ui};
  std::optional<base::Status> status = localAction(s);
  if (!status) status = studioAction(s);
  // A failed event write cancelled the request: that write is the first cause.
  const std::optional<base::Error>& writeError = ui.writeError();
  if (!*status && writeError && writeError->message() != status->error().message()) {
    return base::fail(base::Error::join(*writeError, status->error()));
  }
  return std::move(*status);
}

base::Status editorCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  if (args.size() != 2 || args[1] != "--stdio") {
    return base::fail("use varnu editor --stdio from the Varnu editor integration");
  }
  return runEditor(ctx, platform::kStandardInput, io.out);
}

}  // namespace varnu::cli
