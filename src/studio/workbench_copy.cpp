/*
 * Runs the copy as a fixed sequence: check the transcript, find the paired project, ask the
 * caller, copy, then compare the returned project.
 */
#include "studio/workbench_copy.h"

#include "studio/project_sync.h"
#include "wire/workbench_history.h"

namespace varnu::studio {

base::Result<std::optional<wire::Chat>> CopyToPairedProject(
    const Connection& conn, const base::Context& ctx, const std::vector<wire::Message>& history,
    std::string_view title, const WorkbenchCopyRules& rules, const CopyApproval& approve) {
  if (history.empty()) return base::fail(std::string(rules.emptyHistory));
  VARNU_CHECK(wire::ValidateWorkbenchHistory(history));
  std::optional<wire::Project> paired =
      VARNU_TRY(SyncProject(conn, ctx.withTimeout(rules.projectTimeout)));
  if (!paired) return base::fail(std::string(rules.notPaired));
  // An error from approve is passed on, while false gives an empty result. Waiting here uses up
  // neither timeout of the rules, since each starts at its own call.
  if (!VARNU_TRY(approve(*paired))) return std::optional<wire::Chat>();
  wire::Chat chat =
      VARNU_TRY(CopyWorkbench(conn, ctx.withTimeout(rules.copyTimeout), title, history));
  // The conversation exists by now, but not where the user agreed to put it.
  if (chat.ProjectID != paired->ID) {
    return base::fail("Studio returned a conversation for a different project");
  }
  return std::optional<wire::Chat>(std::move(chat));
}

}  // namespace varnu::studio
