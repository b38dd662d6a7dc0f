// What the flows of one editor request share: the request, the input lines
// after it, the event output and the editor face of the command flows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cli/editor/editor_interaction.h"
#include "cli/editor/editor_io.h"
#include "cli/editor/editor_records.h"
#include "platform/root_dir.h"
#include "project/selection/snapshot.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

inline constexpr std::string_view kCodingRequestRefusal =
    "enter a coding request with up to eight selected files";

struct editorSession {
  base::Context ctx;  // the request's context (with the queue hook when asked for)
  const editorRequest& request;
  editorLineReader& lines;
  eventEmitter& events;
  EditorInteraction& ui;

  studio::Connection connection() const { return {request.Server, request.Token}; }
  base::Status emit(const editorEvent& event) { return events.emit(event); }
};

// An edit whose trimmed prompt is empty, with moves or removals and no new
// files: it needs no server and sends nothing.
bool fileOperationOnly(const editorRequest& request);

// ask, plan and edit: the question turn, or the edit turn and its review.
base::Status editorTurn(editorSession& s);

// The test evidence of a question: the test runs while one decision line is
// awaited. The evidence to attach, or nothing when the user declined.
base::Result<std::optional<wire::TestEvidence>> editorTestQuestion(
    editorSession& s, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources);

// The side flows that end the request.
base::Status editorUndo(editorSession& s);
base::Status editorGitReview(editorSession& s);
base::Status editorLoadSession(editorSession& s);
base::Status editorSaveSession(editorSession& s);
base::Status editorListSessions(editorSession& s);
base::Status editorDeleteSession(editorSession& s);
base::Status editorCompactWorkbench(editorSession& s);
base::Status editorCopySession(editorSession& s);
base::Status editorPrepareNPM(editorSession& s);

}  // namespace varnu::cli
