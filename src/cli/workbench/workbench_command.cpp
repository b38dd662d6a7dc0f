/*
 * Starts an interactive workbench from command-line flags and runs it until the input ends.
 * workbenchCommand parses the flags, checks that there is a line reader, opens the connection and
 * the current folder, and puts them in a workbenchSession that the rest of the code shares.
 * Start-up selections that need the session's rules are turned into slash commands and run through
 * the same command() that the prompt loop uses. The order matters: a resumed session is loaded
 * before the given files and references are added, and the banner is printed once all of that has
 * succeeded.
 */
#include "cli/workbench/workbench_command.h"

#include "base/flags.h"
#include "base/terminal_text.h"
#include "cli/coding.h"
#include "cli/studio_project_commands.h"
#include "cli/prompt_line.h"
#include "cli/settings.h"
#include "cli/workbench/selection_list.h"
#include "cli/workbench/workbench_session.h"
#include "platform/terminal_input.h"

namespace varnu::cli {

namespace {

// One literal serves -h, the start banner and workbenchHelp(). Nothing derives it from the
// slash-command table, so a change to a command has to be made here by hand as well.
constexpr std::string_view kHelp =
    "Type a question, /plan TASK, or /edit TASK. Use /context TASK to find relevant\n"
    "lines or /changed-lines to review Git ranges. /explore TASK sends the task and\n"
    "current selections to the model for search terms, then searches locally. Use /file "
    "PATH or /file PATH:START-END\n"
    "to select them. Use /drop PATH\n"
    "to remove a selection, /files to list selections, and /undo to review the\n"
    "latest edit. Repeat /undo to step back through up to eight batches. Use /reset\n"
    "for a new conversation and /exit to leave.\n"
    "Use /reference PATH or /reference PATH:START-END for read-only edit context.\n"
    "Use /save NAME, /sessions, /resume NAME, or /delete-session NAME for local\n"
    "saves. Start with --resume NAME to reopen a saved session.\n"
    "Use /copy [TITLE] to review and copy the current transcript to a paired project.\n"
    "Use /notes to show pinned notes, /notes TEXT to set them, or /clear-notes to\n"
    "clear them. Notes accompany local coding requests and stay in named saves.\n"
    "Use /review [FOCUS] to preview a Git diff before requesting findings.\n"
    "Select reviewed files with /file and use /fix-review TASK to propose a fix.\n"
    "Use /compact to review model-drafted notes and save the transcript before\n"
    "replacing the active turns with notes.\n"
    "Use /instructions to preview scoped AGENTS.md files, or /instructions on or off\n"
    "to change whether local coding requests include them in this session.\n";

// Reads commands until /exit (which ends the input), the end of input or an
// interrupt. A failed command is shown and the session goes on.
base::Status loop(const base::Context& ctx, workbenchSession& session) {
  // The completer holds the session by reference, so Tab sees selections as they are at that
  // moment. The prompt is local to this call and goes away before the session does.
  PromptLine prompt(*session.ui.lineReader(), session.io.err, [&session](std::string_view before) {
    return completeWorkbenchLine(session, before);
  });
  return runPromptLoop(ctx, prompt, "You \u203a ", session.io.err,
                       [&](const std::string& line) -> base::Result<AfterLine> {
                         // An error leaves the lambda here, and that is also how /exit gets out:
                         // its kEndOfInput error reaches runPromptLoop in place of kGoOn.
                         VARNU_CHECK(command(ctx, session, line));
                         return AfterLine::kGoOn;
                       });
}

}  // namespace

std::string_view workbenchHelp() { return kHelp; }

base::Status workbenchCommand(const base::Context& ctx, const std::vector<std::string>& args,
                              Streams& io) {
  std::string flagOutput;
  // The parser's text is collected rather than printed, because -h shows kHelp instead and drops
  // it; other parse errors print it below.
  base::FlagSet flags("workbench", [&flagOutput](std::string_view text) { flagOutput += text; });
  codingFlags coding =
      codingFlags::add(flags, true, "include changed Git files with each request",
                       "test edit proposals in local Docker with python, go, node, or npm");
  std::string* resume = flags.stringFlag(
      "resume", "", "resume a named session saved for this folder and Studio server");
  base::FileArgs files, references;
  flags.var(&files, "f", "relative path or path:START-END to share, repeatable");
  flags.var(&references, "reference", "read-only path or path:START-END for edits, repeatable");
  // The first element is skipped, so args must not be empty: from {"workbench", "-f", "a.go"} the
  // parser gets "-f" and "a.go".
  if (base::Status parsed = flags.parse({args.begin() + 1, args.end()}); !parsed) {
    if (base::errorIs(parsed.error(), base::ErrorKind::kFlagHelp)) return io.err.write(kHelp);
    VARNU_CHECK(io.err.write(flagOutput));
    return parsed;
  }
  if (!flags.args().empty()) {
    return base::fail("run varnu workbench -h for interactive session options");
  }
  VARNU_CHECK(coding.check());

  TerminalInteraction ui(io, platform::terminalReader());
  // loop() dereferences the line reader without a check of its own, so a null one has to be turned
  // away here.
  if (!ui.lineReader()) return base::fail("run workbench in an interactive terminal");
  studio::Connection connection = VARNU_TRY(readConnection());
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));

  workbenchSession session(io, ui);
  // The session keeps a plain pointer; root is declared before the session and therefore outlives
  // it.
  session.coding.root = &root;
  session.coding.connection = std::move(connection);
  // Every /edit proposal goes through the same test step as edit --verify.
  coding.fill(session.coding);
  for (const std::string& value : files.values()) {
    session.selections.push_back(normalizeSelection(value));
  }
  if (!resume->empty()) {
    // The saved paths replace the -f values, which are then added again
    // under the selection rules.
    std::vector<std::string> given = std::move(session.selections);
    VARNU_CHECK(savedSession(session, "/resume", *resume));
    // A value such as src/a.cc:3-9 runs as "/file src/a.cc:3-9". An error here ends the command,
    // whereas inside the loop it would be shown and the session would go on.
    for (const std::string& value : given) VARNU_CHECK(command(ctx, session, "/file " + value));
  }
  for (const std::string& value : references.values()) {
    VARNU_CHECK(command(ctx, session, "/reference " + value));
  }
  std::string banner =
      "Workbench \u00b7 " + base::terminalText(*coding.model) + "\n" + std::string(kHelp);
  // The notice depends on the chosen model, so the banner can only be completed after the flags
  // are parsed.
  if (gpuRoute(*coding.model)) {
    banner +=
        "The selected GPU route receives your prompt, pinned workbench notes, recent messages, "
        "and selected files.\n";
  }
  VARNU_CHECK(io.err.write(banner));
  return loop(ctx, session);
}

}  // namespace varnu::cli
