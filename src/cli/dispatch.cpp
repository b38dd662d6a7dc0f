#include "cli/dispatch.h"

#include <string_view>

#include "base/terminal_text.h"
#include "cli/coding.h"
#include "cli/git_commands.h"
#include "cli/help.h"
#include "cli/instructions.h"
#include "cli/login.h"
#include "cli/recover.h"
#include "cli/search.h"
#include "cli/undo.h"
#include "platform/console.h"
#include "platform/root_dir.h"
#include "platform/terminal_input.h"
#include "wire/event_stream.h"

namespace varnu::cli {

namespace {

base::Unexpected notBuilt(std::string_view command) {
  return base::fail("varnu " + std::string(command) + " is not built yet");
}

std::string joinWords(const std::vector<std::string>& args, size_t from) {
  std::string out;
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace

base::Status run(const base::Context& ctx, const std::vector<std::string>& args,
                 Streams& io) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    return io.out.write(helpText());
  }
  const std::string& cmd = args[0];
  const size_t rest = args.size() - 1;

  if (cmd == "ask" || cmd == "plan" || cmd == "edit") {
    return coding(ctx, cmd, std::vector<std::string>(args.begin() + 1, args.end()), io);
  }
  if (cmd == "login") return login(ctx, {args.begin() + 1, args.end()}, io);
  if (cmd == "logout") {
    if (rest != 0) return base::fail("usage: varnu logout");
    return logout(io);
  }
  if (cmd == "models") return models(ctx, io);
  if (cmd == "workbench") return notBuilt(cmd);
  if (cmd == "project") return notBuilt(cmd);
  if (cmd == "verify") {
    if (rest != 1 || !isVerificationProfile(args[1])) {
      return base::fail("usage: varnu verify python|go|node|npm");
    }
    return notBuilt(cmd);
  }
  if (cmd == "prepare") {
    if (rest != 1 || args[1] != "npm") return base::fail("usage: varnu prepare npm");
    return notBuilt("prepare npm");
  }
  if (cmd == "search") return searchProject(ctx, joinWords(args, 1), io);
  if (cmd == "context") {
    platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
    return printContextSuggestions(ctx, root, joinWords(args, 1), io);
  }
  if (cmd == "explore") return exploreCommand(ctx, {args.begin() + 1, args.end()}, io);
  if (cmd == "instructions") {
    return previewRepositoryInstructions({args.begin() + 1, args.end()}, io);
  }
  if (cmd == "changes") {
    if (rest == 0) return changesCommand(ctx, io);
    if (rest == 1 && args[1] == "--lines") {
      platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
      return printChangedLines(ctx, root, io);
    }
    return base::fail("usage: varnu changes [--lines]");
  }
  if (cmd == "review") return gitReviewCommand(ctx, {args.begin() + 1, args.end()}, io);
  if (cmd == "undo" || cmd == "recover") {
    if (rest != 0) return base::fail("usage: varnu " + cmd);
    if (cmd == "recover") return recoverCommand(io);
    std::unique_ptr<platform::LineReader> reader = platform::terminalReader();
    return undoCommand(ctx, reader.get(), io);
  }
  if (cmd == "update") return notBuilt(cmd);
  if (cmd == "install" || cmd == "uninstall") return notBuilt(cmd);
  if (cmd == "editor") {
    if (rest != 1 || args[1] != "--stdio") {
      return base::fail("use varnu editor --stdio from the Varnu editor integration");
    }
    return notBuilt(cmd);
  }
  return base::fail("unknown command. Run varnu help");
}

int processEntry(const std::vector<std::string>& args) {
  base::FdWriter out(1);
  base::FdWriter err(2);
  base::Context root = base::Context::background().withCancel();
  platform::InterruptGuard interrupts(root);

  base::Context ctx = root;
  if (!args.empty() && args[0] != "editor") {
    wire::QueueProgressHook hook = [&err](std::string_view line) {
      std::string text(line);
      text += '\n';
      (void)err.write(text);
    };
    ctx = root.withValue(&wire::queueProgressKey, std::move(hook));
  }

  Streams io{out, err};
  base::Status status = run(ctx, args, io);
  if (!status) {
    (void)err.write("varnu: " + base::terminalText(status.error().message()) + "\n");
    return 1;
  }
  interrupts.release();
  return 0;
}

}  // namespace varnu::cli
