/*
 * Holds a conversation with a model through Studio, either for one prompt or in a loop. Options
 * are checked first, then the paired project is looked up and a session is filled with the
 * connection, the turn and the file selections. Both paths go through the same turn sender, which
 * gathers the local files again, streams the reply and stores the conversation's identifier in the
 * session. That stored identifier is what joins later prompts to the same conversation.
 */
#include "cli/studio_project_chat.h"

#include <memory>
#include <optional>

#include "base/flags.h"
#include "base/quote.h"
#include "base/terminal_text.h"
#include "cli/answer.h"
#include "cli/interaction.h"
#include "cli/studio_project_commands.h"
#include "cli/prompt_line.h"
#include "platform/console.h"
#include "platform/root_dir.h"
#include "platform/terminal_input.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "studio/project_sync.h"

namespace varnu::cli {

namespace {

using base::terminalText;

// The state of one project chat: the turn under construction, kept across
// turns, and what every turn needs.
struct projectChatSession {
  studio::Connection connection;
  // Reused for every prompt: the prompt and local files are replaced each time, while the mode,
  // model and project file IDs stay as `projectChat` set them. Its ID is empty until a new
  // conversation has been saved.
  wire::Turn turn;
  std::vector<std::string> selections;  // the -f values
  // Set only when there are local selections; without it a turn carries no local files.
  std::optional<platform::RootDir> root;
};

// Sends `prompt` as one saved turn with the selected files as they are now,
// so that edits made between turns are sent. A new conversation's identifier
// is kept for the turns after it.
base::Status sendTurn(const base::Context& ctx, projectChatSession& session,
                      const std::string& prompt, TerminalInteraction& ui) {
  wire::Turn& turn = session.turn;
  // Without this the snapshots of the previous turn would be sent again beside the new ones.
  turn.Files.clear();
  if (session.root) {
    for (const project::Snapshot& s : VARNU_TRY(project::Gather(*session.root, session.selections))) {
      turn.Files.push_back(s);
    }
  }
  turn.Request.Prompt = prompt;
  std::string id = VARNU_TRY(streamToFace(ui, [&](const wire::FragmentCallback& onFragment) {
    return studio::SyncTurn(session.connection, ctx, onFragment, turn);
  }));
  // A new conversation starts with an empty ID, so its first reply brings a different one, which
  // is shown and kept. Later turns get the same ID back and print nothing. If the request fails,
  // the function has already returned and the stored ID is unchanged.
  if (id != turn.ID) {
    VARNU_CHECK(ui.notice("Conversation " + terminalText(id) + "\n"));
    turn.ID = std::move(id);
  }
  return {};
}

// The loop's one command, offered by Tab.
constexpr std::string_view kChatCommands[] = {"/exit"};

base::Status chatLoop(const base::Context& ctx, projectChatSession& session,
                      std::string_view projectName, size_t included, TerminalInteraction& ui,
                      Streams& io) {
  std::string header = terminalText(projectName) + " \u00b7 " +
                       terminalText(session.turn.Request.Mode) + " \u00b7 " +
                       terminalText(session.turn.Request.Model) +
                       "\nEach reply is saved to this project. Enter /exit to close.\n";
  if (included > 0) {
    header += "Including " + std::to_string(included) + " selected files with each prompt.\n";
  }
  VARNU_CHECK(ui.notice(header));
  // The line reader is dereferenced unchecked. `projectChat` guarantees it: the loop starts only
  // with an empty prompt, and that case is refused earlier when there is no reader.
  PromptLine prompt(*ui.lineReader(), io.err, [](std::string_view before) {
    return completeCommandWord(before, kChatCommands);
  });
  return runPromptLoop(ctx, prompt, "You \u203a ", io.err,
                       [&](const std::string& line) -> base::Result<AfterLine> {
                         if (line == "/exit") return AfterLine::kLeave;
                         // An empty line sends nothing and just prompts again. The error of a
                         // failed turn is handed to `runPromptLoop` as the callback's result.
                         if (!line.empty()) VARNU_CHECK(sendTurn(ctx, session, line, ui));
                         return AfterLine::kGoOn;
                       });
}

}  // namespace

base::Status projectChat(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io) {
  base::FlagSet flags("project chat", [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* resume = flags.stringFlag("resume", "", "conversation ID from project chats");
  std::string* mode =
      flags.stringFlag("mode", "", "chat or code for a new conversation (default code)");
  std::string* route = flags.stringFlag("model", "local", "inference route from varnu models");
  base::FileArgs files, refs;
  flags.var(&files, "f", "local relative path or path:START-END to include, repeatable");
  flags.var(&refs, "ref",
            "reusable file ID from project files to include in each request, repeatable");
  // A request for help is reported by the parser as an error of its own kind; here it ends the
  // command successfully.
  if (base::Status parsed = flags.parse(args); !parsed) {
    if (base::errorIs(parsed.error(), base::ErrorKind::kFlagHelp)) return {};
    return parsed;
  }
  if (!mode->empty() && *mode != "chat" && *mode != "code") {
    return base::fail("choose --mode chat or --mode code");
  }
  const size_t included = files.values().size() + refs.values().size();
  // The limit covers both kinds of file together: with the limit of eight, five `-f` and four
  // `--ref` values make nine and are refused.
  if (included > project::kMaxSelectedFiles) {
    return base::fail("select up to eight local and project files together");
  }
  const std::string prompt = joinedText(flags.args());
  TerminalInteraction ui(io, platform::terminalReader());
  // Checked before the connection is read, so a call that can neither send a prompt nor ask for
  // one fails without contacting Studio.
  if (prompt.empty() && !ui.lineReader()) {
    return base::fail("provide a prompt or run project chat in an interactive terminal");
  }

  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  projectChatSession session;
  session.connection = paired.connection;
  session.turn.Request.Model = *route;
  session.turn.Request.Mode = mode->empty() ? "code" : *mode;
  // Empty without `--resume`, which makes the first turn start a new conversation.
  session.turn.ID = *resume;
  session.turn.ProjectFiles = refs.values();
  session.selections = files.values();

  if (!resume->empty()) {
    wire::ChatDetail chat = VARNU_TRY(studio::Chat(session.connection, ctx, *resume));
    // The saved mode decides. `--mode chat` on a `code` conversation is refused, while leaving
    // `--mode` out adopts `code` from the conversation, replacing the default set above.
    if (!mode->empty() && *mode != chat.Chat.Mode) {
      return base::fail("the existing conversation uses " + base::quote(chat.Chat.Mode) +
                        " mode");
    }
    session.turn.Request.Mode = chat.Chat.Mode;
    VARNU_CHECK(ui.notice("Continuing " + terminalText(chat.Chat.Title) + "\n"));
  }
  // Shown before the first turn, so the user learns what the route receives before anything is
  // sent to it.
  if (gpuRoute(*route)) {
    VARNU_CHECK(ui.notice("Model " + terminalText(*route) +
                          " receives your prompt, recent conversation history, selected and "
                          "saved files, and any project instructions.\n"));
  }
  // A chat without `-f` values never needs the current folder, so it also works where that folder
  // cannot be opened.
  if (!session.selections.empty()) session.root = VARNU_TRY(platform::RootDir::open("."));

  if (!prompt.empty()) return sendTurn(ctx, session, prompt, ui);
  return chatLoop(ctx, session, paired.project.Name, included, ui, io);
}

}  // namespace varnu::cli
