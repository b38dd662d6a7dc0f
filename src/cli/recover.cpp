/*
 * Opens the current folder as a project root, runs the recovery there and prints the message it
 * returns; the command form only checks its arguments and supplies a terminal interaction without
 * a line reader.
 */
#include "cli/recover.h"

#include "platform/root_dir.h"
#include "project/transaction/recovery.h"

namespace varnu::cli {

base::Status recoverProject(Interaction& ui) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  std::string message = VARNU_TRY(project::Recover(root));
  return ui.print(message + "\n");
}

base::Status recoverCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  (void)ctx;  // recovery is not cancellable: it ends in a consistent state
  // `args` includes the command word itself, so a size of one means nothing followed it.
  if (args.size() != 1) return base::fail("usage: varnu recover");
  TerminalInteraction ui(io, nullptr);
  return recoverProject(ui);
}

}  // namespace varnu::cli
