/*
 * Serves one editor request from its first line to the final status. runEditor decodes the request
 * and builds the event writer, the interaction and the session around it; runAction then finds the
 * action in a table that also says whether the connection is validated first. The small actions
 * defined here emit one event on success and return a failure as their status. The session shares
 * the line reader, so decision lines follow the request in the same input.
 */
#include "cli/editor/editor_protocol.h"

#include "base/unicode.h"
#include "cli/editor/acp_agent.h"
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

// True for an edit that only moves or removes files, which runAction then runs without a
// connection check. A prompt of two spaces with one entry in RemoveFiles qualifies; adding one
// entry to NewFiles makes it false.
bool fileOperationOnly(const editorRequest& request) {
  return request.Action == "edit" && base::trimSpace(request.Prompt).empty() &&
         (!request.MoveFiles.empty() || !request.RemoveFiles.empty()) &&
         request.NewFiles.empty();
}

namespace {

base::Status emitContext(editorSession& s, project::ContextResult result) {
  return s.emit({.Kind = "context", .Context = std::move(result)});
}

base::Status draftNotes(editorSession& s) {
  const editorRequest& r = s.request;
  // The table entry asks for no check, so the connection is validated here before the drafting
  // call uses it.
  VARNU_CHECK(studio::Validate(s.connection()));
  std::string draft =
      VARNU_TRY(studio::DraftWorkbenchNotes(s.connection(), s.ctx, r.Model, r.Notes, r.History));
  return s.emit({.Kind = "notes-draft", .Text = std::move(draft)});
}

base::Status findContext(editorSession& s) {
  // The root is the process's working directory, so the editor must start the command inside the
  // project folder; the other actions that open "." rely on this too.
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  return emitContext(s, VARNU_TRY(project::SuggestContext(s.ctx, root, s.request.Prompt)));
}

base::Status changedLines(editorSession& s) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  return emitContext(s, VARNU_TRY(project::ChangedContext(s.ctx, root)));
}

base::Status validateNotes(editorSession& s) {
  return s.emit(
      {.Kind = "notes", .Text = VARNU_TRY(wire::NormalizeWorkbenchNotes(s.request.Notes))});
}

base::Status gitReviewPreview(editorSession& s) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  return s.emit({.Kind = "git-review-preview",
                 .GitReview = VARNU_TRY(project::PrepareGitReview(s.ctx, root, s.request.Files))});
}

base::Status models(editorSession& s) {
  std::vector<wire::Model> routes = VARNU_TRY(studio::ListModels(s.connection(), s.ctx));
  return s.emit({.Kind = "models", .Models = std::move(routes)});
}

base::Status exploreContext(editorSession& s) {
  const editorRequest& r = s.request;
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  // Unlike findContext, this trims the prompt, so one of only spaces arrives as an empty string.
  project::ContextResult result = VARNU_TRY(studio::ExploreWorkspace(
      s.connection(), s.ctx, root, r.Model, base::trimSpace(r.Prompt), r.Files));
  return emitContext(s, std::move(result));
}

// When the connection is checked before an action runs.
enum class connectionCheck {
  kNone,                   // nothing from Studio, or the action checks what it needs
  kFirst,                  // an HTTPS origin or loopback HTTP and a 43-character token
  kUnlessFileOperationOnly,  // as kFirst, except for an edit that sends nothing
};

struct editorAction {
  std::string_view name;
  connectionCheck check;
  base::Status (*run)(editorSession&);
};

// Names must stay unique, since runAction stops at the first match. kNone does not mean offline:
// git-review and draft-notes validate the whole connection themselves, and the saved-session
// actions and compact-workbench validate the server origin. A new kNone action that needs Studio
// has to do likewise.
constexpr editorAction kEditorActions[] = {
    {"undo", connectionCheck::kNone, editorUndo},
    {"git-review", connectionCheck::kNone, editorGitReview},
    {"draft-notes", connectionCheck::kNone, draftNotes},
    {"prepare-npm", connectionCheck::kNone, editorPrepareNPM},
    {"find-context", connectionCheck::kNone, findContext},
    {"changed-lines", connectionCheck::kNone, changedLines},
    {"load-session", connectionCheck::kNone, editorLoadSession},
    {"save-session", connectionCheck::kNone, editorSaveSession},
    {"list-sessions", connectionCheck::kNone, editorListSessions},
    {"delete-session", connectionCheck::kNone, editorDeleteSession},
    {"compact-workbench", connectionCheck::kNone, editorCompactWorkbench},
    {"validate-notes", connectionCheck::kNone, validateNotes},
    {"git-review-preview", connectionCheck::kNone, gitReviewPreview},
    {"models", connectionCheck::kFirst, models},
    {"copy-preview", connectionCheck::kFirst, editorCopySession},
    {"copy-session", connectionCheck::kFirst, editorCopySession},
    {"explore-context", connectionCheck::kFirst, exploreContext},
    {"ask", connectionCheck::kFirst, editorTurn},
    {"plan", connectionCheck::kFirst, editorTurn},
    {"edit", connectionCheck::kUnlessFileOperationOnly, editorTurn},
};

base::Status runAction(editorSession& s) {
  const editorRequest& r = s.request;
  for (const editorAction& action : kEditorActions) {
    if (action.name != r.Action) continue;
    // For "edit", a prompt of "fix it" makes fileOperationOnly false and the connection is
    // validated; a bare removal goes straight to editorTurn.
    if (action.check == connectionCheck::kFirst ||
        (action.check == connectionCheck::kUnlessFileOperationOnly && !fileOperationOnly(r))) {
      VARNU_CHECK(studio::Validate(s.connection()));
    }
    return action.run(s);
  }
  // An unknown action still has its connection checked first.
  VARNU_CHECK(studio::Validate(s.connection()));
  return base::fail(std::string(kCodingRequestRefusal));
}

}  // namespace

base::Status runEditor(const base::Context& ctx, int input, base::Writer& out) {
  editorLineReader lines(input);
  auto first = lines.next(ctx);
  // A read error, such as an overlong line, and an input that ends at once give the same refusal
  // as a line that does not decode.
  if (!first || !*first) return base::fail(std::string(kExpectedRequest));
  editorRequest request = VARNU_TRY(decodeEditorRequest(**first));

  // A failed queue event cancels the request; a failed delta only the answer.
  base::Context requestCtx = ctx.withCancel();
  eventEmitter events(out);
  EditorInteraction ui(events, requestCtx, request.Stream);
  base::Context flowCtx = request.QueueProgress ? withQueueProgress(requestCtx, ui) : requestCtx;
  editorSession s{flowCtx, request, lines, events, ui};
  base::Status status = runAction(s);
  // A failed event write cancelled the request: that write is the first cause.
  const std::optional<base::Error>& writeError = ui.writeError();
  // The write error is joined in front only if it adds something: "broken pipe" before "cancelled"
  // gives both, while a status that already has the write's message is returned alone.
  if (!status && writeError && writeError->message() != status.error().message()) {
    return base::fail(base::Error::join(*writeError, status.error()));
  }
  return status;
}

base::Status editorCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  if (args.size() == 2 && args[1] == "--acp") return runAcp(ctx, platform::kStandardInput, io.out);
  // The size is tested first, so args[1] is read only when it exists; an extra argument after
  // --acp also ends here.
  if (args.size() != 2 || args[1] != "--stdio") {
    return base::fail("use varnu editor --stdio from the Varnu editor integration");
  }
  return runEditor(ctx, platform::kStandardInput, io.out);
}

}  // namespace varnu::cli
