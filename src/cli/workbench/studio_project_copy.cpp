// /copy [TITLE]: the transcript, shown in full and confirmed with COPY, as a
// new conversation of the paired Studio project.
#include <chrono>

#include "base/quote.h"
#include "base/terminal_text.h"
#include "cli/studio_project_commands.h"
#include "cli/workbench/workbench_session.h"
#include "studio/workbench_copy.h"

namespace varnu::cli {

namespace {

// The two messages are worded for the workbench, and the project and copy steps have separate time
// limits.
constexpr studio::WorkbenchCopyRules kCopyRules{
    .emptyHistory = "complete an exchange before copying this session",
    .notPaired = "connect a project sync token before copying a session",
    .projectTimeout = std::chrono::seconds(15),
    .copyTimeout = std::chrono::seconds(20),
};

}  // namespace

// Passes the transcript to the paired project, with the approve callback deciding once the project
// is known, so that the user sees its name before agreeing.
base::Status copyWorkbench(const base::Context& ctx, workbenchSession& session,
                           std::string_view title) {
  using base::terminalText;
  const std::vector<wire::Message> history = session.transcript.history();
  // Has three outcomes: true to copy, false when the user declines, and an error when writing
  // fails or the context was cancelled.
  auto approve = [&](const wire::Project& paired) -> base::Result<bool> {
    VARNU_CHECK(session.io.err.write("Copy the transcript below to " +
                                     base::quote(terminalText(paired.Name)) +
                                     ". Messages can include quoted source.\n"));
    VARNU_CHECK(printWorkbenchHistory(history, session.io.out));
    if (session.ui.confirm(ctx, "\nType COPY to save this transcript as a Code conversation: ",
                           "COPY")) {
      return true;
    }
    // A cancelled context also makes confirm return false; checking it here keeps that from being
    // reported as the user's choice.
    VARNU_CHECK(ctx.check());
    VARNU_CHECK(session.io.err.write("Copy cancelled.\n"));
    return false;
  };
  const studio::Connection& conn = session.coding.connection;
  std::optional<wire::Chat> chat =
      VARNU_TRY(studio::CopyToPairedProject(conn, ctx, history, title, kCopyRules, approve));
  // No conversation was created and nothing failed, so there is no link to print.
  if (!chat) return {};
  return session.io.out.write("Open " + base::quote(terminalText(chat->Title)) + "\n" +
                              conversationLink(conn, chat->ID));
}

}  // namespace varnu::cli
