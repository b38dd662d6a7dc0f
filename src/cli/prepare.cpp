#include "cli/prepare.h"

#include "base/terminal_text.h"
#include "project/verify/npm_preparation.h"

namespace varnu::cli {

base::Status prepareNPM(const base::Context& ctx, const platform::RootDir& root, Interaction& ui) {
  project::Verification run = VARNU_TRY(project::PrepareNPM(ctx, root));
  if (run.ExitCode != 0) {
    if (!run.Output.empty()) VARNU_CHECK(ui.print(base::terminalText(run.Output)));
    return base::fail("npm dependency preparation failed with exit code " +
                      std::to_string(run.ExitCode));
  }
  return ui.print(base::terminalText(run.Output) +
                  "\nPrepared npm dependencies for this project.\n");
}

base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  if (args.size() != 2 || args[1] != "npm") return base::fail("usage: varnu prepare npm");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, nullptr);
  VARNU_CHECK(ui.notice("Preparing locked dependencies from the public npm registry\u2026\n"));
  return prepareNPM(ctx, root, ui);
}

}  // namespace varnu::cli
