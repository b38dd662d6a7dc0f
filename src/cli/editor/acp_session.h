// One session of the Agent Client Protocol face: its project folder, the
// Studio connection, the turn kind, route and test suite the editor chose,
// and the conversation its turns carry, like a workbench's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "cli/editor/acp_rpc.h"
#include "cli/workbench/transcript.h"
#include "platform/root_dir.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

struct acpSession {
  acpSession(std::string sessionID, platform::RootDir folder, std::string folderPath,
             acpConnection& connection)
      : id(std::move(sessionID)),
        root(std::move(folder)),
        rootPath(std::move(folderPath)),
        rpc(connection) {}

  std::string id;
  platform::RootDir root;
  std::string rootPath;  // absolute, every link resolved: ACP names files by absolute paths
  acpConnection& rpc;
  studio::Connection connection;
  std::vector<wire::Model> routes;
  std::string mode = "ask";  // ask, plan or edit
  std::string route;         // one of `routes`
  std::string testProfile;   // the suite edit proposals may be tested with; empty: none
  WorkbenchTranscript transcript;
  int toolCalls = 0;

  // A session/update notification of this session.
  base::Status update(base::JsonValue update);
  // A piece of the agent's message.
  base::Status message(std::string text);
  // A new tool call id of this session: "edit-1", "test-2"...
  std::string nextToolCall(std::string_view kind);
  // The absolute path of a project-relative path.
  std::string absolutePath(std::string_view path) const;
};

// One prompt turn: the editor's content blocks become the task and the
// selections, and run through the shared turn of the session's mode, or a
// slash command. Returns the stop reason ("end_turn", or "cancelled" when
// `turnCtx` was cancelled).
base::Result<std::string> acpPrompt(const base::Context& turnCtx, acpSession& s,
                                    const base::JsonValue& blocks);

// The slash commands offered to the editor, as an available_commands_update.
base::JsonValue acpAvailableCommands();

}  // namespace varnu::cli
