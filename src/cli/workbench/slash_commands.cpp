// The slash commands of the workbench, one row each, and the dispatch of one
// input line.
#include <array>
#include <span>

#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/git_commands.h"
#include "cli/instructions.h"
#include "cli/search.h"
#include "cli/undo.h"
#include "cli/workbench/selection_list.h"
#include "cli/workbench/workbench_session.h"
#include "project/selection/instructions.h"

namespace varnu::cli {

namespace {

using base::terminalText;
using Argument = std::string_view;

// Shared by /plan and /edit, which differ only in the mode they pass to turn.
base::Status taskTurn(const base::Context& ctx, workbenchSession& s, std::string_view mode,
                      Argument task) {
  if (task.empty()) return base::fail("enter a task after the workbench command");
  return turn(ctx, mode, std::string(task), s.selections, s.coding, {}, s.ui);
}

base::Status plan(const base::Context& ctx, workbenchSession& s, Argument task) {
  return taskTurn(ctx, s, "plan", task);
}

base::Status edit(const base::Context& ctx, workbenchSession& s, Argument task) {
  return taskTurn(ctx, s, "edit", task);
}

// Differs from /reference only in the last flag. Since addSelection keeps one entry per file
// across both lists, using one command on a file held by the other moves it.
base::Status file(const base::Context&, workbenchSession& s, Argument path) {
  return addSelection(*s.coding.root, path, s.selections, s.coding.references, false);
}

base::Status reference(const base::Context&, workbenchSession& s, Argument path) {
  return addSelection(*s.coding.root, path, s.selections, s.coding.references, true);
}

base::Status drop(const base::Context&, workbenchSession& s, Argument path) {
  dropSelection(path, s.selections, s.coding.references);
  return {};
}

base::Status files(const base::Context&, workbenchSession& s, Argument) {
  std::string text;
  for (const std::string& selection : s.selections) text += terminalText(selection) + "\n";
  for (const std::string& ref : s.coding.references) {
    text += terminalText(ref) + " (read-only for edits)\n";
  }
  return s.io.out.write(text);
}

// Without text it prints the pinned notes; with text it replaces them entirely, adding nothing to
// the old ones. Emptying them therefore needs /clear-notes.
base::Status notes(const base::Context&, workbenchSession& s, Argument text) {
  if (text.empty()) {
    const std::string pinned = s.transcript.notes();
    if (pinned.empty()) return s.io.err.write("No workbench notes.\n");
    return s.io.out.write(terminalText(pinned) + "\n");
  }
  VARNU_CHECK(s.transcript.SetNotes(text));
  return s.io.err.write("Workbench notes updated.\n");
}

base::Status clearNotes(const base::Context&, workbenchSession& s, Argument argument) {
  if (!argument.empty()) return base::fail("use /clear-notes without arguments");
  VARNU_CHECK(s.transcript.SetNotes(""));
  return s.io.err.write("Workbench notes updated.\n");
}

// The new transcript drops the pinned notes along with the messages. Selected files and references
// stay, so the next task still works on the same files.
base::Status reset(const base::Context&, workbenchSession& s, Argument) {
  s.transcript = WorkbenchTranscript();
  s.coding.pendingReview.reset();
  return s.io.err.write("Started a new workbench conversation.\n");
}

// Passing the transcript makes the undo part of the conversation.
base::Status undo(const base::Context& ctx, workbenchSession& s, Argument) {
  UndoResult undone = VARNU_TRY(undoLast(ctx, *s.coding.root, s.ui, &s.transcript));
  // An undo that was not confirmed returns no changes, so this leaves the selections alone.
  followUndo(undone.changes, s.selections);
  return {};
}

base::Status context(const base::Context& ctx, workbenchSession& s, Argument task) {
  return printContextSuggestions(ctx, *s.coding.root, task, s.io);
}

base::Status exploreTask(const base::Context& ctx, workbenchSession& s, Argument task) {
  return explore(ctx, s.coding, task, s.selections, s.io);
}

base::Status changedLines(const base::Context& ctx, workbenchSession& s, Argument argument) {
  if (!argument.empty()) return base::fail("use /changed-lines without arguments");
  return printChangedLines(ctx, *s.coding.root, s.io);
}

base::Status review(const base::Context& ctx, workbenchSession& s, Argument focus) {
  return reviewGitDiff(ctx, s.coding, focus, {}, false, s.ui);
}

base::Status fixReview(const base::Context& ctx, workbenchSession& s, Argument task) {
  return fixGitReview(ctx, s.coding, std::string(task), s.selections, s.ui);
}

// With no argument it lists the guidance found for the selected files and leaves the setting
// alone; "on" and "off" change the setting and list nothing. The comparison is exact, so "ON" is
// refused.
base::Status instructions(const base::Context& ctx, workbenchSession& s, Argument argument) {
  if (argument.empty()) {
    std::vector<std::string> selections = VARNU_TRY(withChanged(ctx, s.selections, s.coding));
    std::vector<wire::Source> found =
        VARNU_TRY(project::RepositoryGuidance(*s.coding.root, selections, {}));
    return printRepositoryInstructions(found, s.io);
  }
  if (argument != "on" && argument != "off") {
    return base::fail("use /instructions, /instructions on, or /instructions off");
  }
  s.coding.sendInstructions = argument == "on";
  return s.io.err.write("Repository instructions " + std::string(argument) +
                        " for this session.\n");
}

// Adapts savedSession, which needs the command word, to the table's signature, which does not
// carry it. Each instantiation fixes one word at compile time.
template <const char* word>
base::Status sessionCommand(const base::Context&, workbenchSession& s, Argument argument) {
  return savedSession(s, word, argument);
}
// A string literal cannot be a template argument, so each word needs a named array. The same words
// stand in savedSession's own table; one changed only here would end in its "unknown saved-session
// command" error.
constexpr char kSave[] = "/save";
constexpr char kResume[] = "/resume";
constexpr char kSessions[] = "/sessions";
constexpr char kDeleteSession[] = "/delete-session";

base::Status compact(const base::Context& ctx, workbenchSession& s, Argument argument) {
  if (!argument.empty()) return base::fail("use /compact without arguments");
  return compactWorkbench(ctx, s);
}

base::Status copy(const base::Context& ctx, workbenchSession& s, Argument title) {
  return copyWorkbench(ctx, s, title);
}

// Leaves by returning the end-of-input error, so /exit looks to the caller just like input that
// has run out.
base::Status exit(const base::Context&, workbenchSession&, Argument) {
  return base::fail(base::endOfInputError());
}

struct slashCommand {
  std::string_view word;
  base::Status (*run)(const base::Context&, workbenchSession&, Argument);
};

// Every handler shares one signature, so a new command needs just a row here. Words are compared
// whole, so "/notes" and "/clear-notes" cannot shadow each other and the order of rows does not
// affect dispatch; it does set the order of the words offered for completion.
constexpr slashCommand kSlashCommands[] = {
    {"/plan", plan},
    {"/edit", edit},
    {"/file", file},
    {"/reference", reference},
    {"/drop", drop},
    {"/files", files},
    {"/notes", notes},
    {"/clear-notes", clearNotes},
    {"/reset", reset},
    {"/undo", undo},
    {"/context", context},
    {"/explore", exploreTask},
    {"/changed-lines", changedLines},
    {"/review", review},
    {"/fix-review", fixReview},
    {"/instructions", instructions},
    {kSave, sessionCommand<kSave>},
    {kResume, sessionCommand<kResume>},
    {kSessions, sessionCommand<kSessions>},
    {kDeleteSession, sessionCommand<kDeleteSession>},
    {"/compact", compact},
    {"/copy", copy},
    {"/exit", exit},
};

// The words alone, for completion at the prompt.
constexpr auto kSlashCommandWords = [] {
  // The size comes from the command table, so a new row reaches completion without a second edit.
  std::array<std::string_view, std::size(kSlashCommands)> words{};
  for (size_t i = 0; i < words.size(); ++i) words[i] = kSlashCommands[i].word;
  return words;
}();

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const std::string_view> slashCommandWords() { return kSlashCommandWords; }

// Runs one input line. An empty line does nothing, a line without a leading slash is a question
// for the model, and the rest is looked up in the table. "/file  src/a.cpp " gives the word
// "/file" and the argument "src/a.cpp"; spaces inside the argument are kept.
base::Status command(const base::Context& ctx, workbenchSession& session, std::string_view line) {
  if (line.empty()) return {};
  if (!line.starts_with('/')) {
    return turn(ctx, "ask", std::string(line), session.selections, session.coding, {}, session.ui);
  }
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  // The test is needed because substr throws when it starts at npos. The line above is fine
  // without one: a length of npos means the rest of the line.
  const std::string_view argument =
      space == std::string_view::npos ? std::string_view() : base::trimSpace(line.substr(space));
  for (const slashCommand& c : kSlashCommands) {
    if (c.word == word) return c.run(ctx, session, argument);
  }
  // An unknown command prints the help and is not an error, so a typing slip does not fail the
  // line.
  return session.io.err.write(workbenchHelp());
}

}  // namespace varnu::cli
