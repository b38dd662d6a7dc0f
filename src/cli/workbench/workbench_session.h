// The state of one interactive workbench: the coding session its turns run
// with, the selection list beside it, the conversation, and the face.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "cli/workbench/transcript.h"
#include "platform/line_editor.h"

namespace varnu::cli {

struct workbenchSession {
  workbenchSession(Streams& streams, TerminalInteraction& face) : io(streams), ui(face) {
    coding.workbench = &transcript;
  }
  // The coding session points at this transcript.
  workbenchSession(const workbenchSession&) = delete;
  workbenchSession& operator=(const workbenchSession&) = delete;

  codingSession coding;
  std::vector<std::string> selections;  // the -f values and /file selections
  WorkbenchTranscript transcript;
  Streams& io;
  TerminalInteraction& ui;
};

// One input line of the loop: a question, or a slash command of the table.
// /exit ends the loop with an error of kind kEndOfInput.
base::Status command(const base::Context& ctx, workbenchSession& session, std::string_view line);

// The words of the slash-command table, in its order.
std::span<const std::string_view> slashCommandWords();

// What Tab offers at the prompt for the text before the cursor.
platform::Completion completeWorkbenchLine(const workbenchSession& session,
                                           std::string_view before);

// /save, /resume, /sessions and /delete-session.
base::Status savedSession(workbenchSession& session, std::string_view word,
                          std::string_view argument);

// /compact: drafts notes from the transcript (DRAFT), shows them, and on
// COMPACT saves a checkpoint session and pins the notes in its place.
base::Status compactWorkbench(const base::Context& ctx, workbenchSession& session);

// /copy [TITLE]: shows the transcript and on COPY saves it as a new
// conversation of the paired project.
base::Status copyWorkbench(const base::Context& ctx, workbenchSession& session,
                           std::string_view title);

// The help text of the loop, printed at start, for -h and for an unknown
// command.
std::string_view workbenchHelp();

}  // namespace varnu::cli
