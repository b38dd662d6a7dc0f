// varnu project: the Studio project paired with the token, its
// conversations, reusable files and instructions, branches, retries and
// revisions of saved turns, and the project export.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "cli/command.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

// The project help text, written as it is.
extern const std::string_view kProjectHelp;

// The connection of this command and the project its token is paired with.
struct PairedProject {
  studio::Connection connection;
  wire::Project project;
};

// Reads the connection and proves that its token is paired with a project.
base::Result<PairedProject> pairedConnection(const base::Context& ctx);

// varnu project [SUBCOMMAND ...] (args[0] is "project").
base::Status projectCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

// The subcommands, each with the arguments after its name.
base::Status projectShow(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io);
base::Status projectSearch(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);
base::Status projectBranch(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);
// `name` is "retry" or "revise".
base::Status projectRetry(const base::Context& ctx, std::string_view name,
                          const std::vector<std::string>& args, Streams& io);
base::Status projectExport(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

// The title, "PROJECT · MODE" and one "Attached" line per file.
base::Status printChatHeading(const wire::Chat& chat, std::string_view projectName,
                              const std::vector<wire::FileRef>& files, base::Writer& out);
// One message: a blank line, "You" or "Varnu" (with " · ID" when the message
// has an identifier), and the content.
base::Status printSavedMessage(std::string_view role, std::string_view content,
                               std::string_view messageID, base::Writer& out);

// "ORIGIN/studio#chat=ID" and a line feed: where a conversation opens on the
// web (the identifier sanitised).
std::string conversationLink(const studio::Connection& conn, std::string_view chatID);

// Routes on which the model runs on hardware the user pays for or owns; the
// user is told what they receive.
bool gpuRoute(std::string_view route);

}  // namespace varnu::cli
