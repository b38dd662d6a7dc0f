/*
 * Lets the user list, read, search, branch, retry and export the conversations that Studio keeps
 * for the paired project. The dispatcher looks the second word up in a table and calls the
 * matching function with the remaining words. The functions that take options parse and check them
 * first, so that a usage mistake ends the command before any request; then they obtain the
 * connection, make their studio call and print. Text from the server passes through `terminalText`
 * before it is shown. Branch and retry also carry a request ID, which is printed on failure so the
 * same request can be repeated.
 */
#include "cli/studio_project_commands.h"

#include <optional>

#include "base/flags.h"
#include "base/quote.h"
#include "base/random.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/answer.h"
#include "cli/interaction.h"
#include "cli/studio_project_chat.h"
#include "cli/settings.h"
#include "studio/project_export.h"
#include "studio/project_sync.h"

namespace varnu::cli {

const std::string_view kProjectHelp =
    "  varnu project chats                 List recent conversations and their IDs\n"
    "  varnu project search [--cursor TOKEN] QUERY  Search titles and messages\n"
    "  varnu project show [--latest|--around MESSAGE|--before MESSAGE|--after MESSAGE] ID\n"
    "  varnu project branch --after MESSAGE [--title TITLE] ID\n"
    "  varnu project retry --reply MESSAGE --model ROUTE ID\n"
    "  varnu project revise --message MESSAGE --prompt TEXT --model ROUTE ID\n"
    "  varnu project files                 List reusable project files and their IDs\n"
    "  varnu project export --output FILE  Download this project's saved content\n"
    "  varnu project instructions         Show the saved instructions for this project\n"
    "  varnu project chat [flags] [PROMPT]  Start or resume a synced conversation\n"
    "\n"
    "Use --resume ID to continue a chat, -f PATH for local files, and --ref ID for\n"
    "project files. Leave out PROMPT to chat interactively. Run project chat -h\n"
    "for all options.\n";

namespace {

constexpr std::string_view kProjectUsage = "run varnu project help for project commands";

using base::terminalText;

// An option parser of a subcommand ("project show"...) writing to standard error.
base::FlagSet subcommandFlags(std::string_view name, Streams& io) {
  // The writer keeps a reference to `io`, so the returned parser must not outlive the streams. A
  // failed write of usage text is ignored.
  return base::FlagSet("project " + std::string(name),
                       [&io](std::string_view text) { (void)io.err.write(text); });
}

// Parses `args`; a help option is success (its usage is already written),
// reported as false.
base::Result<bool> parseOptions(base::FlagSet& flags, const std::vector<std::string>& args) {
  // Three outcomes leave here: true to go on, false after help, and an error for bad options.
  // Callers turn false into a successful return.
  if (base::Status parsed = flags.parse(args); !parsed) {
    if (base::errorIs(parsed.error(), base::ErrorKind::kFlagHelp)) return false;
    return base::fail(std::move(parsed).error());
  }
  return true;
}

// The identifier given with --request-id, else a fresh one.
base::Result<std::string> requestID(const std::string& given) {
  // A given ID is passed on exactly as typed, since repeating a request depends on sending the
  // same one again.
  if (!given.empty()) return given;
  return base::randomBase32ID();
}

base::Status listChats(const base::Context& ctx, Streams& io) {
  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  std::vector<wire::Chat> chats = VARNU_TRY(studio::ListChats(paired.connection, ctx));
  // The notice goes to standard error, so a script reading the list gets empty output instead of a
  // sentence.
  if (chats.empty()) return io.err.write("This project has no conversations yet.\n");
  std::string text;
  for (const wire::Chat& c : chats) {
    text += terminalText(c.ID) + "\t" + terminalText(c.Mode) + "\t" + terminalText(c.Title) + "\n";
  }
  return io.out.write(text);
}

base::Status listFiles(const base::Context& ctx, Streams& io) {
  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  std::vector<wire::ProjectFile> files =
      VARNU_TRY(studio::ListProjectFiles(paired.connection, ctx));
  if (files.empty()) return io.err.write("This project has no reusable files yet.\n");
  std::string text;
  for (const wire::ProjectFile& f : files) {
    // Columns are separated by tabs, with the ID first because that is what `project chat --ref`
    // takes.
    text += terminalText(f.ID) + "\t" + terminalText(f.FileRef.Path) + "\t" +
            std::to_string(f.FileRef.Size) + " bytes\n";
  }
  return io.out.write(text);
}

base::Status showInstructions(const base::Context& ctx, Streams& io) {
  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  wire::ProjectInstructions saved = VARNU_TRY(studio::ReadInstructions(paired.connection, ctx));
  if (saved.Instructions.empty()) {
    return io.out.write("This project has no saved instructions.\n");
  }
  return io.out.write(terminalText(saved.Instructions) + "\n");
}

// One page of a conversation with its branch origin, retry route and the
// commands that page on.
base::Status printTranscriptPage(const wire::TranscriptPage& page, std::string_view projectName,
                                 std::string_view chatID, base::Writer& out) {
  VARNU_CHECK(printChatHeading(page.Chat, projectName, page.Files, out));
  std::string text;
  // A page without a retry route prints no such line. RevisedPrompt only chooses the wording, so
  // it has no effect when RetryModel is empty.
  if (!page.RetryModel.empty()) {
    text += std::string(page.RevisedPrompt ? "Revised with" : "Retried with") + " " +
            terminalText(page.RetryModel) + "\n";
  }
  // The printed command puts `--` before the conversation ID because an ID may begin with a dash
  // and would otherwise be read as an option. The paging commands below do the same.
  if (page.Origin) {
    text += "From " + terminalText(page.Origin->Title) + "\n  varnu project show --around " +
            terminalText(page.Origin->MessageID) + " -- " + terminalText(page.Origin->ChatID) +
            "\n";
  }
  // Written before the messages so that the origin and route stay under the heading; the buffer is
  // then cleared and used again for the paging commands after the messages.
  VARNU_CHECK(out.write(text));
  for (const wire::SavedMessage& m : page.Messages) {
    VARNU_CHECK(printSavedMessage(m.Message.Role, m.Message.Content, m.ID, out));
  }
  text.clear();
  // An empty Older or Newer means there is no page to offer on that side, so a conversation that
  // fits on one page prints neither command.
  if (!page.Older.empty()) {
    text += "\nEarlier  varnu project show --before " + terminalText(page.Older) + " -- " +
            terminalText(chatID) + "\n";
  }
  if (!page.Newer.empty()) {
    text += "\nLater    varnu project show --after " + terminalText(page.Newer) + " -- " +
            terminalText(chatID) + "\n";
  }
  return out.write(text);
}

}  // namespace

// Joins the path directly to the server, so the server must not end in a slash. The result brings
// its own newline, which callers count on when they append further text.
std::string conversationLink(const studio::Connection& conn, std::string_view chatID) {
  return conn.Server + "/studio#chat=" + terminalText(chatID) + "\n";
}

// The names are compared exactly, including case. A route such as `local` yields false, and its
// users see no notice about what the model receives.
bool gpuRoute(std::string_view route) {
  return route == "gpu" || route == "gpu-coder" || route == "self";
}

// Reads the connection, then asks Studio which project its token belongs to. This costs a request
// on each call, so commands call it once, after their arguments have been checked.
base::Result<PairedProject> pairedConnection(const base::Context& ctx) {
  studio::Connection conn = VARNU_TRY(readConnection());
  std::optional<wire::Project> project = VARNU_TRY(studio::SyncProject(conn, ctx));
  // The call can succeed and still give no project; that is a separate case from a failed request
  // and gets its own advice.
  if (!project) {
    return base::fail(
        "project access requires an active Project sync token from Studio \u2192 Desktop & CLI");
  }
  // Both values are moved into the result, which is possible only now that the connection has
  // served the request above.
  return PairedProject{std::move(conn), std::move(*project)};
}

namespace {

// One row of the project subcommands: its word, whether it takes arguments
// of its own (the others refuse any), and what it runs.
struct projectSubcommand {
  // The word is also passed to `run`, because one function can serve several rows: `projectRetry`
  // tells `retry` from `revise` by it.
  std::string_view name;
  bool takesArguments;
  base::Status (*run)(const base::Context& ctx, std::string_view name,
                      const std::vector<std::string>& rest, Streams& io);
};

using Rest = const std::vector<std::string>&;

base::Status projectHelp(const base::Context&, std::string_view, Rest, Streams& io) {
  return io.out.write(kProjectHelp);
}

// The subcommands that need no name of their own.
template <base::Status (*run)(const base::Context&, Rest, Streams&)>
base::Status withArguments(const base::Context& ctx, std::string_view, Rest rest, Streams& io) {
  return run(ctx, rest, io);
}
// Takes the function as a template argument, so each use is a plain function that fits the `run`
// pointer in the table. The remaining words are dropped here, which loses nothing because the
// dispatcher refuses them for these rows.
template <base::Status (*run)(const base::Context&, Streams&)>
base::Status alone(const base::Context& ctx, std::string_view, Rest, Streams& io) {
  return run(ctx, io);
}

// A new subcommand needs a row here and its own line in `kProjectHelp`. Set `takesArguments` for a
// function that parses options; otherwise the dispatcher rejects its words before it runs.
constexpr projectSubcommand kProjectSubcommands[] = {
    {"chat", true, withArguments<projectChat>},
    {"search", true, withArguments<projectSearch>},
    {"show", true, withArguments<projectShow>},
    {"branch", true, withArguments<projectBranch>},
    {"export", true, withArguments<projectExport>},
    {"retry", true, projectRetry},
    {"revise", true, projectRetry},
    {"help", false, projectHelp},
    {"-h", false, projectHelp},
    {"--help", false, projectHelp},
    {"chats", false, alone<listChats>},
    {"files", false, alone<listFiles>},
    {"instructions", false, alone<showInstructions>},
};

}  // namespace

base::Status projectCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  // `args[0]` is the word `project`, so fewer than two elements means no subcommand. This form
  // needs a working pairing to show the project's name, unlike `project help`, which prints the
  // same list without a connection.
  if (args.size() < 2) {
    PairedProject paired = VARNU_TRY(pairedConnection(ctx));
    return io.out.write("Paired project  " + terminalText(paired.project.Name) + "\n\n" +
                        std::string(kProjectHelp));
  }
  const std::string& name = args[1];
  // Starts after the subcommand's word. The size check above is what makes `begin() + 2` valid.
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  for (const projectSubcommand& sub : kProjectSubcommands) {
    if (sub.name != name) continue;
    // Leaves the loop for the usage error below, so `project chats extra` ends the same way as an
    // unknown word.
    if (!sub.takesArguments && !rest.empty()) break;
    return sub.run(ctx, name, rest, io);
  }
  return base::fail(std::string(kProjectUsage));
}

base::Status projectShow(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io) {
  base::FlagSet flags = subcommandFlags("show", io);
  bool* latest = flags.boolFlag("latest", false, "show the latest page");
  std::string* around = flags.stringFlag("around", "", "show the page containing a message");
  std::string* before = flags.stringFlag("before", "", "show a page before the supplied message");
  std::string* after = flags.stringFlag("after", "", "show a page after the supplied message");
  std::vector<std::string> ids = args;
  // Conversation identifiers may begin with a dash: a lone one is no option.
  const bool loneDashID = args.size() == 1 && args[0].size() == 22 && args[0].starts_with('-');
  if (!loneDashID) {
    if (!VARNU_TRY(parseOptions(flags, args))) return {};
    // After parsing, only the words that are not options remain, and exactly one of them must be
    // the conversation ID.
    ids = flags.args();
  }
  if (ids.size() != 1) return base::fail("provide one conversation ID");

  // Both are views: `position` into a literal and `message` into a string reached through the
  // option pointers, so `flags` has to live until the request is made.
  std::string_view position, message;
  // Counts how many positions were chosen. `--latest --before X` gives two and is refused.
  // `--latest` alone gives one and leaves `position` and `message` empty, which is how the latest
  // page is requested.
  int positions = *latest ? 1 : 0;
  for (auto [name, value] : {std::pair<std::string_view, const std::string*>{"around", around},
                             {"before", before},
                             {"after", after}}) {
    // An option given with an empty value counts as not given.
    if (value->empty()) continue;
    ++positions;
    position = name;
    message = *value;
  }
  if (positions > 1) return base::fail("choose one transcript position");

  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  const std::string& chatID = ids[0];
  // One position selects the paged transcript, with message IDs and paging commands. With none,
  // the conversation is fetched through `studio::Chat` and printed without them.
  if (positions == 1) {
    wire::TranscriptPage page =
        VARNU_TRY(studio::Transcript(paired.connection, ctx, chatID, position, message));
    return printTranscriptPage(page, paired.project.Name, chatID, io.out);
  }
  wire::ChatDetail chat = VARNU_TRY(studio::Chat(paired.connection, ctx, chatID));
  VARNU_CHECK(printChatHeading(chat.Chat, paired.project.Name, chat.Files, io.out));
  for (const wire::Message& m : chat.Messages) {
    // The empty ID makes `printSavedMessage` leave it out of the label.
    VARNU_CHECK(printSavedMessage(m.Role, m.Content, "", io.out));
  }
  return {};
}

base::Status projectSearch(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  base::FlagSet flags = subcommandFlags("search", io);
  std::string* cursor =
      flags.stringFlag("cursor", "", "continue from the previous search page");
  if (!VARNU_TRY(parseOptions(flags, args))) return {};
  // The words after the options form one phrase, so quoting is not required.
  const std::string query = joinedText(flags.args());
  if (query.empty()) return base::fail("provide a conversation search phrase");

  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  wire::ConversationSearchPage page =
      VARNU_TRY(studio::SearchChats(paired.connection, ctx, query, *cursor));
  // Does not return here: the cursor check below still runs, so a page without matches can still
  // point to a next one.
  if (page.Matches.empty()) {
    VARNU_CHECK(io.err.write("No matching conversations in this project.\n"));
  }
  std::string text;
  for (const wire::ConversationMatch& m : page.Matches) {
    const std::string id = terminalText(m.Chat.ID);
    text += id + "\t" + terminalText(m.Chat.Mode) + "\t" + terminalText(m.Chat.Title) + "\n";
    if (!m.Excerpt.empty()) text += "  " + terminalText(m.Excerpt) + "\n";
    // Only a match tied to a message gets a command that opens the conversation there; others show
    // just the row and any excerpt.
    if (!m.MessageID.empty()) {
      text += "  varnu project show --around " + terminalText(m.MessageID) + " -- " + id + "\n";
    }
  }
  VARNU_CHECK(io.out.write(text));
  // Written to standard error to keep the cursor out of the result rows. It must come before the
  // phrase when used, as the notice says.
  if (!page.Next.empty()) {
    return io.err.write("More results available with --cursor " + terminalText(page.Next) +
                        " before the search phrase.\n");
  }
  return {};
}

base::Status projectBranch(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  base::FlagSet flags = subcommandFlags("branch", io);
  std::string* after = flags.stringFlag("after", "", "saved assistant message ID");
  std::string* title = flags.stringFlag("title", "", "title of the new conversation");
  std::string* given = flags.stringFlag("request-id", "", "repeat the same branch request");
  if (!VARNU_TRY(parseOptions(flags, args))) return {};
  if (flags.args().size() != 1 || after->empty()) {
    return base::fail("provide --after MESSAGE and one conversation ID");
  }

  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  // Chosen before the request and kept in a local, so that the failure path can print the very ID
  // that was sent.
  const std::string actionID = VARNU_TRY(requestID(*given));
  auto branched =
      studio::BranchChat(paired.connection, ctx, flags.args()[0], *after, actionID, *title);
  // Handled by hand instead of with VARNU_TRY, because the hint has to be written before the error
  // is returned.
  if (!branched) {
    VARNU_CHECK(io.err.write("To retry the same branch request, use --request-id " +
                             terminalText(actionID) + ".\n"));
    return base::fail(std::move(branched).error());
  }
  const std::string id = terminalText(branched->ID);
  return io.out.write("Branch " + base::quote(terminalText(branched->Title)) + "\n" +
                      conversationLink(paired.connection, branched->ID) +
                      "Continue with varnu project chat --resume " + id + "\n");
}

base::Status projectRetry(const base::Context& ctx, std::string_view name,
                          const std::vector<std::string>& args, Streams& io) {
  const bool revise = name == "revise";
  base::FlagSet flags = subcommandFlags(name, io);
  // `message` serves both forms, as `--message` for revise and `--reply` for retry, so the checks
  // and the request below share it. `prompt` stays null for retry and may be read only when
  // `revise` is true.
  std::string* message = nullptr;
  std::string* prompt = nullptr;
  if (revise) {
    message = flags.stringFlag("message", "", "saved user message ID");
    prompt = flags.stringFlag("prompt", "", "revised question");
  } else {
    message = flags.stringFlag("reply", "", "saved assistant message ID");
  }
  std::string* route = flags.stringFlag("model", "", "inference route from varnu models");
  std::string* given =
      flags.stringFlag("request-id", "", "recover the saved result from the same request");
  if (!VARNU_TRY(parseOptions(flags, args))) return {};
  // `revise &&` comes first on purpose: it keeps the null `prompt` of a retry from being
  // dereferenced. A revised prompt made up only of spaces is refused as missing.
  if (flags.args().size() != 1 || message->empty() || route->empty() ||
      (revise && base::trimSpace(*prompt).empty())) {
    return base::fail(revise ? "provide --message MESSAGE, --prompt TEXT, --model ROUTE and one "
                               "conversation ID"
                             : "provide --reply MESSAGE, --model ROUTE and one conversation ID");
  }

  PairedProject paired = VARNU_TRY(pairedConnection(ctx));
  const std::string actionID = VARNU_TRY(requestID(*given));
  // Comes after all checks and before the request, so the notice appears only for a request about
  // to be sent.
  if (gpuRoute(*route)) {
    VARNU_CHECK(io.err.write("Model " + terminalText(*route) + " receives the " +
                             (revise ? "revised question" : "saved question") +
                             ", earlier messages, current conversation files, and current "
                             "project instructions.\n"));
  }
  // Without a line reader the interaction serves only to show the streamed reply; nothing is
  // asked.
  TerminalInteraction ui(io, nullptr);
  auto retried = streamToFace(ui, [&](const wire::FragmentCallback& onFragment) {
    // The optional prompt separates the two requests: revise passes the new text exactly as typed,
    // and retry passes no value, so that the saved question is used.
    return studio::RetryChat(paired.connection, ctx, flags.args()[0], onFragment, *message,
                             actionID, *route,
                             revise ? std::optional<std::string>(*prompt) : std::nullopt);
  });
  // Part of a reply may already have been shown when this fails. `name` puts the word the user
  // typed into the hint, so it fits both forms.
  if (!retried) {
    VARNU_CHECK(io.err.write("To repeat the same " + std::string(name) +
                             " request, use --request-id " + terminalText(actionID) + ".\n"));
    return base::fail(std::move(retried).error());
  }
  // Printed after the streamed reply; the value returned by the call is the conversation ID that
  // the link needs.
  return io.out.write(std::string(revise ? "Revised conversation" : "Retry conversation") +
                      "\n" + conversationLink(paired.connection, *retried));
}

base::Status projectExport(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  base::FlagSet flags = subcommandFlags("export", io);
  std::string* output =
      flags.stringFlag("output", "", "new destination file for the JSON export");
  if (!VARNU_TRY(parseOptions(flags, args))) return {};
  // Trimming is only for the check, and the path is used as typed. Extra words are refused, so
  // `project export FILE` without `--output` gets the usage text instead of a guess.
  if (base::trimSpace(*output).empty() || !flags.args().empty()) {
    return base::fail("use varnu project export --output FILE");
  }
  // Uses the connection directly, without the project lookup that `pairedConnection` makes for the
  // other subcommands.
  studio::Connection conn = VARNU_TRY(readConnection());
  // Prints the path that the download returns instead of repeating the option's value.
  std::string saved = VARNU_TRY(studio::DownloadProjectExport(conn, ctx, *output));
  return io.out.write("Saved project export to " + terminalText(saved) + "\n");
}

// Shared by the paged transcript and the plain view, so both start with the same title, project,
// mode and attachments.
base::Status printChatHeading(const wire::Chat& chat, std::string_view projectName,
                              const std::vector<wire::FileRef>& files, base::Writer& out) {
  std::string text = terminalText(chat.Title) + "\n" + terminalText(projectName) + " \u00b7 " +
                     terminalText(chat.Mode) + "\n";
  for (const wire::FileRef& f : files) {
    text += "Attached  " + terminalText(f.Path) + " (" + std::to_string(f.Size) + " bytes)\n";
  }
  return out.write(text);
}

base::Status printSavedMessage(std::string_view role, std::string_view content,
                               std::string_view messageID, base::Writer& out) {
  // Every role other than `user` is labelled Varnu. With an ID the label becomes `You · ID`, which
  // gives the user the value that options such as `--around` or `--message` ask for.
  std::string label = role == "user" ? "You" : "Varnu";
  if (!messageID.empty()) label += " \u00b7 " + terminalText(messageID);
  return out.write("\n" + label + "\n" + terminalText(content) + "\n");
}

}  // namespace varnu::cli
