#include "cli/dispatch.h"

#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/coding.h"
#include "cli/editor/editor_protocol.h"
#include "cli/git_commands.h"
#include "cli/help.h"
#include "cli/instructions.h"
#include "cli/interaction.h"
#include "cli/login.h"
#include "cli/prepare.h"
#include "cli/studio_project_commands.h"
#include "cli/recover.h"
#include "cli/search.h"
#include "cli/undo.h"
#include "cli/update_commands.h"
#include "cli/verify.h"
#include "cli/workbench/workbench_command.h"
#include "platform/console.h"
#include "studio/secret_mask.h"

namespace varnu::cli {

std::string joinWith(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

std::string joinRest(const std::vector<std::string>& args) {
  return joinWith(std::span(args).subspan(args.empty() ? 0 : 1), " ");
}

std::string joinedText(const std::vector<std::string>& words) {
  return std::string(base::trimSpace(joinWith(words, " ")));
}

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"login", loginCommand},
      {"models", modelsCommand},
      {"ask", codingCommand},
      {"plan", codingCommand},
      {"edit", codingCommand},
      {"workbench", workbenchCommand},
      {"project", projectCommand},
      {"prepare", prepareCommand},
      {"verify", verifyCommand},
      {"search", searchCommand},
      {"context", contextCommand},
      {"explore", exploreCommand},
      {"instructions", instructionsCommand},
      {"changes", changesCommand},
      {"review", gitReviewCommand},
      {"undo", undoCommand},
      {"recover", recoverCommand},
      {"update", updateCommand},
      {"install", installCommand},
      {"uninstall", installCommand},
      {"logout", logoutCommand},
      {.name = "editor", .run = editorCommand, .ownsProgress = true},
  };
  return table;
}

namespace {

bool helpRequest(const std::vector<std::string>& args) {
  return args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h";
}

const Command* findCommand(std::string_view name) {
  for (const Command& command : commandTable()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

base::Status run(const base::Context& ctx, const std::vector<std::string>& args,
                 Streams& io) {
  if (helpRequest(args)) return io.out.write(helpText());
  const Command* command = findCommand(args[0]);
  if (!command) return base::fail("unknown command. Run varnu help");
  return command->run(ctx, args, io);
}

int processEntry(const std::vector<std::string>& args) {
  base::FdWriter out(1);
  base::FdWriter err(2);
  Streams io{out, err};
  // A closed output is a failed write, reported like any other, not a
  // silent death by SIGPIPE (an editor may close our standard output).
  platform::brokenPipesFailWrites();
  base::Context root = base::Context::background().withCancel();
  platform::InterruptGuard interrupts(root);

  base::Context ctx = root;
  TerminalInteraction progress(io, nullptr);
  const Command* command = helpRequest(args) ? nullptr : findCommand(args[0]);
  if (!command || !command->ownsProgress) ctx = withQueueProgress(root, progress);

  base::Status status = run(ctx, args, io);
  // The command has cleaned up. Asked to terminate, the process now ends by
  // that signal (release() raises it) instead of reporting the cancellation.
  if (interrupts.terminated()) interrupts.release();
  if (!status) {
    (void)err.write(
        "varnu: " + base::terminalText(studio::maskSecrets(status.error().message())) + "\n");
    // Ends here, with interrupts still only cancelling: a second interrupt in
    // the way out must not end the process by the signal instead.
    platform::exitNow(1);
  }
  interrupts.release();
  return 0;
}

}  // namespace varnu::cli
