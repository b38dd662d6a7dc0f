// The prompt turn of the Agent Client Protocol face and its faces of the
// shared flows: the answer streams as message chunks, a proposal is a tool
// call with a diff per file whose fate the user picks in a permission
// request, and /undo is the undo review with a permission of its own. The
// flows keep every rule; these faces only translate.
#include <optional>

#include "base/quote.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/coding.h"
#include "cli/editor/acp_records.h"
#include "cli/editor/acp_session.h"
#include "cli/editor/editor_records.h"
#include "cli/interaction.h"
#include "cli/proposal_review.h"
#include "cli/undo.h"
#include "cli/verify.h"
#include "studio/secret_mask.h"
#include "studio/session_store.h"

namespace varnu::cli {

using base::JsonValue;
namespace J = acpJson;

base::Status acpSession::update(JsonValue update) {
  return rpc.notify("session/update",
                    J::object({{"sessionId", J::text(id)}, {"update", std::move(update)}}));
}

base::Status acpSession::message(std::string text) {
  return update(J::object({{"sessionUpdate", J::text("agent_message_chunk")},
                           {"content", textBlock(std::move(text))}}));
}

std::string acpSession::nextToolCall(std::string_view kind) {
  return std::string(kind) + "-" + std::to_string(++toolCalls);
}

std::string acpSession::absolutePath(std::string_view path) const {
  return rootPath + "/" + std::string(path);
}

namespace {

// The face of the shared turn: answer fragments become message chunks and
// queue progress thought chunks; what a flow prints is kept for the face
// that shows it in a tool call. A failed write cancels the turn.
// Decisions come as permissions, through the faces below.
class acpInteraction final : public SilentInteraction {
 public:
  acpInteraction(acpSession& s, base::Context turn) : s_(s), turn_(std::move(turn)) {}

  base::Status print(std::string_view text) override {
    printed_ += text;
    return {};
  }
  base::Status notice(std::string_view text) override { return print(text); }
  void answerFragment(std::string_view fragment) override {
    sendOrCancel(J::object({{"sessionUpdate", J::text("agent_message_chunk")},
                            {"content", textBlock(std::string(fragment))}}));
  }
  void queueProgress(std::string_view line) override {
    sendOrCancel(J::object({{"sessionUpdate", J::text("agent_thought_chunk")},
                            {"content", textBlock(std::string(line) + "\n")}}));
  }

  // What was printed since the last call.
  std::string takePrinted() { return std::exchange(printed_, {}); }
  const std::optional<base::Error>& writeError() const { return writeError_; }

 private:
  void sendOrCancel(JsonValue update) {
    if (writeError_) return;
    base::Status sent = s_.update(std::move(update));
    if (sent) return;
    writeError_ = sent.error();
    turn_.cancel();
  }

  acpSession& s_;
  base::Context turn_;
  std::string printed_;
  std::optional<base::Error> writeError_;
};

// A tool call's content: for each file a "Move"/"Remove" line where it goes
// away, and its diff with absolute paths.
JsonValue fileContents(const acpSession& s, const std::vector<editorFile>& files,
                       std::string closing = {}) {
  JsonValue content = J::list();
  for (const editorFile& f : files) {
    if (f.Remove) content.items().push_back(textContent(removalLine(f.Path, f.MovePartner)));
    content.items().push_back(diffContent(s.absolutePath(f.Path),
                                          f.Create ? std::nullopt : std::optional(f.Before),
                                          f.Remove ? std::string() : f.After));
  }
  if (!closing.empty()) content.items().push_back(textContent(std::move(closing)));
  return content;
}

JsonValue fileLocations(const acpSession& s, const std::vector<editorFile>& files) {
  JsonValue locations = J::list();
  for (const editorFile& f : files) {
    locations.items().push_back(J::object({{"path", J::text(s.absolutePath(f.Path))}}));
  }
  return locations;
}

// A tool call that changes files: opened pending with a diff per file, and
// ended completed or failed with a closing line.
class fileToolCall {
 public:
  explicit fileToolCall(acpSession& s) : s_(s) {}

  base::Status open(std::string_view kind, std::string title, std::vector<editorFile> files) {
    id_ = s_.nextToolCall(kind);
    return show("tool_call", std::move(title), std::move(files));
  }
  // Other files in place of the shown ones (a revised proposal).
  base::Status replace(std::string title, std::vector<editorFile> files) {
    return show("tool_call_update", std::move(title), std::move(files));
  }
  base::Status finish(std::string_view status, std::string closing) {
    return s_.update(J::object({{"sessionUpdate", J::text("tool_call_update")},
                                {"toolCallId", J::text(id_)},
                                {"status", J::text(std::string(status))},
                                {"content", fileContents(s_, files_, std::move(closing))}}));
  }
  const std::string& id() const { return id_; }
  const std::string& title() const { return title_; }

 private:
  base::Status show(std::string_view update, std::string title, std::vector<editorFile> files) {
    title_ = std::move(title);
    files_ = std::move(files);
    JsonValue call = J::object({{"sessionUpdate", J::text(std::string(update))},
                                {"toolCallId", J::text(id_)},
                                {"title", J::text(title_)},
                                {"kind", J::text("edit")},
                                {"content", fileContents(s_, files_)},
                                {"locations", fileLocations(s_, files_)}});
    if (update == "tool_call") call.members().push_back({"status", J::text("pending")});
    return s_.update(std::move(call));
  }

  acpSession& s_;
  std::string id_;
  std::string title_;
  std::vector<editorFile> files_;
};

// A permission option the editor may offer for a tool call.
struct choice {
  std::string id;
  std::string name;
  std::string_view kind;
};

// Asks the editor which of `choices` the user picks for the tool call. The
// id picked; nothing when the turn was cancelled, the editor answered
// "cancelled" or the connection ended: the caller then writes nothing.
base::Result<std::optional<std::string>> askPermission(const base::Context& ctx, acpSession& s,
                                                       const std::string& toolCall,
                                                       const std::string& title,
                                                       const std::vector<choice>& choices) {
  JsonValue options = J::list();
  for (const choice& c : choices) options.items().push_back(permissionOption(c.id, c.name, c.kind));
  base::Result<JsonValue> answer = s.rpc.request(
      ctx, "session/request_permission",
      J::object(
          {{"sessionId", J::text(s.id)},
           {"toolCall", J::object({{"toolCallId", J::text(toolCall)}, {"title", J::text(title)}})},
           {"options", std::move(options)}}));
  if (!answer) {
    if (ctx.done() || errorIs(answer.error(), base::ErrorKind::kEndOfInput)) {
      return std::optional<std::string>();
    }
    return base::fail(answer.error());
  }
  const JsonValue* outcome = answer->isObject() ? answer->find("outcome") : nullptr;
  const JsonValue* kind = outcome && outcome->isObject() ? outcome->find("outcome") : nullptr;
  if (kind && kind->isString() && kind->text() == "cancelled") return std::optional<std::string>();
  const JsonValue* picked = outcome && outcome->isObject() ? outcome->find("optionId") : nullptr;
  if (!kind || !kind->isString() || kind->text() != "selected" || !picked || !picked->isString()) {
    return base::fail("the editor answered the permission request with no choice");
  }
  for (const choice& c : choices) {
    if (c.id == picked->text()) return std::optional<std::string>(c.id);
  }
  return base::fail("the editor chose " + base::quote(picked->text()) + ", which was not offered");
}

// The tool call of an edit proposal. Its diffs are pending until the user
// picks apply; a test of the proposal is a tool call of its own.
class acpReviewFace final : public ReviewFace {
 public:
  acpReviewFace(acpSession& s, acpInteraction& ui) : s_(s), ui_(ui), call_(s) {}

  base::Status nothingProposed(const project::EditPlan&) override {
    return s_.message("No file changes proposed.\n");
  }

  base::Status proposed(const ReviewState& state) override {
    return call_.open("edit", titleOf(state.plan),
                      editorFiles(VARNU_TRY(state.plan.workspaceChanges())));
  }

  // Apply while no failed test stands in the way; test first with the
  // session's suite, or again after a failed run; revise after a failed run
  // with a diagnostic; or reject.
  base::Result<ReviewDecision> decide(const base::Context& work,
                                      const ReviewState& state) override {
    const std::optional<ReviewTest>& last = state.lastTest;
    const std::string required = state.requiredProfile();
    const std::string suite = required.empty() && !last ? s_.testProfile : required;
    std::vector<choice> choices;
    if (required.empty()) choices.push_back({"apply", "Apply", "allow_once"});
    if (!suite.empty()) {
      choices.push_back(
          {"test",
           std::string(last ? "Test again" : "Test first") + " with " + suite + " in local Docker",
           "allow_once"});
    }
    if (last && !last->feedback.empty()) {
      choices.push_back({"revise", "Ask the model to revise it", "allow_once"});
    }
    choices.push_back({"reject", "Reject", "reject_once"});
    base::Result<std::optional<std::string>> answer =
        askPermission(work, s_, call_.id(), call_.title(), choices);
    if (!answer) {
      VARNU_CHECK(call_.finish("failed", "Change was not applied."));
      return base::fail(answer.error());
    }
    const std::optional<std::string>& picked = *answer;
    // A turn cancelled before its approval is acted on writes nothing.
    if (!picked || work.done()) {
      VARNU_CHECK(call_.finish("failed", "Change was not applied."));
      return ReviewDecision::end();
    }
    if (*picked == "apply") return ReviewDecision::apply();
    if (*picked == "test") return ReviewDecision::verify(suite, false);
    if (*picked == "revise") return ReviewDecision::revise(last->feedback, {});
    return ReviewDecision::discard();
  }

  base::Status testing(std::string_view profile, bool) override {
    test_ = s_.nextToolCall("test");
    ui_.takePrinted();
    VARNU_CHECK(announceVerification(profile, ui_));
    return s_.update(J::object({{"sessionUpdate", J::text("tool_call")},
                                {"toolCallId", J::text(test_)},
                                {"title", J::text(std::string(base::trimSpace(ui_.takePrinted())))},
                                {"kind", J::text("execute")},
                                {"status", J::text("in_progress")}}));
  }

  base::Status tested(const base::Context&, const ReviewState& state) override {
    const ReviewTest& run = *state.lastTest;
    if (run.error) {
      VARNU_CHECK(ui_.print(run.error->message() + "\n"));
    } else {
      VARNU_CHECK(ui_.print("Exit status " + std::to_string(run.result.ExitCode) + "\n"));
      VARNU_CHECK(showVerification(run.result, ui_));
    }
    return s_.update(
        J::object({{"sessionUpdate", J::text("tool_call_update")},
                   {"toolCallId", J::text(test_)},
                   {"status", J::text(run.failed() ? "failed" : "completed")},
                   {"content", J::list({textContent(shown(ui_.takePrinted()))})},
                   {"rawOutput", J::object({{"exitCode", J::integer(run.result.ExitCode)}})}}));
  }

  base::Status revised(const ReviewState& state) override {
    return call_.replace(titleOf(state.plan),
                         editorFiles(VARNU_TRY(state.plan.workspaceChanges())));
  }

  // The review stays open: the user may test again or reject.
  base::Status revisionFailed(const base::Error& error) override {
    return s_.message(shown("The revision could not be made: " + error.message()) + "\n");
  }

  base::Status applied(const std::vector<project::Change>& changes,
                       std::string_view reply) override {
    base::StringWriter written;
    VARNU_CHECK(printApplied(changes, written));
    VARNU_CHECK(call_.finish("completed", written.text()));
    return s_.message(std::string(reply) + "\n");
  }

  base::Status discarded(std::string_view) override {
    return call_.finish("failed", "Change was not applied.");
  }

 private:
  static std::string titleOf(const project::EditPlan& plan) {
    std::string_view summary = base::trimSpace(plan.Summary);
    return summary.empty() ? "Proposed edit" : base::terminalText(summary);
  }
  static std::string shown(std::string_view text) {
    return base::terminalText(studio::maskSecrets(text));
  }

  acpSession& s_;
  acpInteraction& ui_;
  fileToolCall call_;
  std::string test_;
};

// The tool call of an undo: the newest batch inverted, restored when the
// user picks undo.
class acpUndoFace final : public UndoFace {
 public:
  explicit acpUndoFace(acpSession& s) : s_(s), call_(s) {}

  base::Status preview(const project::UndoPreview& preview) override {
    std::string title = "Undo last approved edit";
    if (preview.count >= 2) title += " \u00b7 " + std::to_string(preview.count) + " saved batches";
    return call_.open("undo", std::move(title), editorFiles(preview.changes));
  }
  base::Result<UndoDecision> decide(const base::Context& ctx) override {
    std::optional<std::string> picked = VARNU_TRY(askPermission(
        ctx, s_, call_.id(), call_.title(),
        {{"undo", "Undo", "allow_once"}, {"keep", "Keep the files as they are", "reject_once"}}));
    if (!picked || ctx.done()) {
      VARNU_CHECK(call_.finish("failed", "Undo cancelled."));
      return UndoDecision::kEnd;
    }
    return *picked == "undo" ? UndoDecision::kUndo : UndoDecision::kDiscard;
  }
  base::Status discarded() override { return call_.finish("failed", "Undo cancelled."); }
  base::Status undone() override {
    VARNU_CHECK(call_.finish("completed", std::string(kUndoReply)));
    return s_.message(std::string(kUndoReply) + "\n");
  }

 private:
  acpSession& s_;
  fileToolCall call_;
};

base::Status undoCommand(const base::Context& ctx, acpSession& s, std::string_view argument) {
  if (!argument.empty()) return rpcFail(kRpcInvalidParams, "use /undo without arguments");
  acpUndoFace face(s);
  VARNU_CHECK(undoReview(ctx, s.root, face, &s.transcript));
  return {};
}

// The pinned notes that go with every request of the session.
base::Status notesCommand(const base::Context&, acpSession& s, std::string_view text) {
  if (text.empty()) {
    const std::string pinned = s.transcript.notes();
    return s.message(pinned.empty() ? "No workbench notes.\n" : base::terminalText(pinned) + "\n");
  }
  base::Status set = s.transcript.SetNotes(text);
  if (!set) return rpcFail(kRpcInvalidParams, set.error().message());
  return s.message("Workbench notes updated.\n");
}

// The conversation and its notes saved on this device under a name, for
// session/load (and the workbench's /resume) to take up again.
base::Status saveCommand(const base::Context&, acpSession& s, std::string_view name) {
  const studio::SessionStore store =
      VARNU_TRY(studio::OpenSessionStore(s.root, s.connection.Server));
  base::Result<studio::SessionInfo> saved =
      studio::Save(store, name, s.transcript.history(), {}, s.transcript.notes());
  if (!saved) return rpcFail(kRpcInvalidParams, saved.error().message());
  return s.message("Saved " + base::terminalText(base::quote(saved->Name)) + " on this device.\n");
}

struct slashCommand {
  std::string_view name;
  std::string_view description;
  std::string_view hint;  // empty: the command takes no input
  base::Status (*run)(const base::Context&, acpSession&, std::string_view argument);
};

constexpr slashCommand kSlashCommands[] = {
    {"undo", "Undo the last approved edit of this project, after your permission", "", undoCommand},
    {"notes", "Show the pinned notes, or pin new ones that go with every request", "notes to pin",
     notesCommand},
    {"save", "Save this conversation and its notes on this device under a name", "name",
     saveCommand},
};

// The command a prompt names: "/undo" or "/notes some text".
std::optional<std::pair<const slashCommand*, std::string_view>> slashCommandOf(
    std::string_view prompt) {
  if (!prompt.starts_with('/')) return std::nullopt;
  std::string_view rest = prompt.substr(1);
  size_t end = rest.find_first_of(" \t\r\n");
  std::string_view word = rest.substr(0, end);
  for (const slashCommand& c : kSlashCommands) {
    if (c.name == word) {
      return std::pair(&c, base::trimSpace(end == std::string_view::npos ? "" : rest.substr(end)));
    }
  }
  return std::nullopt;
}

// The task and the selections of the prompt's blocks. A linked or embedded
// file becomes a selection, read from the project like -f, and is named in
// the task where it stood.
base::Status readBlocks(const acpSession& s, const JsonValue& blocks, std::string& task,
                        std::vector<std::string>& selections) {
  if (!blocks.isArray()) return rpcFail(kRpcInvalidParams, "Invalid params: expected array prompt");
  for (const JsonValue& block : blocks.items()) {
    if (!block.isObject())
      return rpcFail(kRpcInvalidParams, "Invalid params: expected content blocks");
    const std::string type = VARNU_TRY(textMember(block, "type"));
    std::string uri;
    if (type == "text") {
      task += VARNU_TRY(textMember(block, "text"));
      continue;
    }
    if (type == "resource_link") {
      uri = VARNU_TRY(textMember(block, "uri"));
    } else if (type == "resource") {
      const JsonValue* resource = VARNU_TRY(member(block, "resource", JsonValue::Type::kObject));
      uri = VARNU_TRY(textMember(*resource, "uri"));
    } else {
      return rpcFail(kRpcInvalidParams,
                     "varnu takes text, links to project files and embedded project files");
    }
    std::string selection = VARNU_TRY(selectionOfURI(uri, s.rootPath));
    task += selection;
    selections.push_back(std::move(selection));
  }
  return {};
}

}  // namespace

base::JsonValue acpAvailableCommands() {
  JsonValue commands = J::list();
  for (const slashCommand& c : kSlashCommands) {
    JsonValue command = J::object({{"name", J::text(std::string(c.name))},
                                   {"description", J::text(std::string(c.description))}});
    if (!c.hint.empty()) {
      command.members().push_back({"input", J::object({{"hint", J::text(std::string(c.hint))}})});
    }
    commands.items().push_back(std::move(command));
  }
  return J::object({{"sessionUpdate", J::text("available_commands_update")},
                    {"availableCommands", std::move(commands)}});
}

base::Result<std::string> acpPrompt(const base::Context& turnCtx, acpSession& s,
                                    const JsonValue& blocks) {
  std::string task;
  std::vector<std::string> selections;
  VARNU_CHECK(readBlocks(s, blocks, task, selections));
  const std::string prompt(base::trimSpace(task));
  acpInteraction ui(s, turnCtx);
  const base::Context ctx = withQueueProgress(turnCtx, ui);

  base::Status done;
  if (auto command = slashCommandOf(prompt)) {
    done = command->first->run(ctx, s, command->second);
  } else {
    if (prompt.empty()) return rpcFail(kRpcInvalidParams, "provide a prompt");
    acpReviewFace face(s, ui);
    codingSession session;
    session.root = &s.root;
    session.connection = s.connection;
    session.route = s.route;
    session.workbench = &s.transcript;
    session.reviewFace = &face;
    // What the user asked for is checked and read like the command line's
    // arguments before anything is sent.
    base::Result<BuiltRequest> built = turnRequest(s.mode, prompt, selections, session, {});
    if (!built) return rpcFail(kRpcInvalidParams, built.error().message());
    done = turnWithRequest(ctx, s.mode, prompt, selections, session, *built, ui);
  }
  if (ui.writeError()) return base::fail(*ui.writeError());
  // A cancelled turn ends as cancelled, whatever the flow made of it: its
  // tool calls already tell what was written.
  if (turnCtx.done()) return std::string("cancelled");
  VARNU_CHECK(done);
  return std::string("end_turn");
}

}  // namespace varnu::cli
