// Copying a workbench transcript into the paired Studio project as a new code
// conversation, with the checks every face of it shares: a transcript to
// copy, a project the token is paired with, and a conversation that Studio
// created in that project. Between finding the project and copying, the face
// decides: the terminal shows the transcript and asks for COPY, the editor's
// preview reports the project and stops, its copy checks the project it
// previewed.
//
//   auto chat = VARNU_TRY(CopyToPairedProject(conn, ctx, history, title, rules,
//                                             [&](const wire::Project& p) { return ask(p); }));
//   if (!chat) ...   // declined: nothing was sent
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::studio {

// What differs between the faces: the words of two refusals, and the time
// limits of asking for the project and of the copy (each within the
// caller's own deadline).
struct WorkbenchCopyRules {
  std::string_view emptyHistory;
  std::string_view notPaired;
  std::chrono::seconds projectTimeout;
  std::chrono::seconds copyTimeout;
};

// Whether to copy to the paired project; false ends the copy with nothing sent.
using CopyApproval = std::function<base::Result<bool>(const wire::Project& paired)>;

// Refuses an empty or malformed history and a token without a paired project,
// asks `approve`, copies with `title` (may be empty: Studio chooses), and
// refuses a conversation that names another project. Nothing when declined.
base::Result<std::optional<wire::Chat>> CopyToPairedProject(
    const Connection& conn, const base::Context& ctx, const std::vector<wire::Message>& history,
    std::string_view title, const WorkbenchCopyRules& rules, const CopyApproval& approve);

}  // namespace varnu::studio
