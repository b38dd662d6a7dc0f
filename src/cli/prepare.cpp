/*
 * Runs the npm preparation and folds its possible endings, an error from the call, a non-zero exit
 * code or success, into one pair of output and status. The command wraps that flow with a notice
 * before it and sanitised output after it.
 */
#include "cli/prepare.h"

#include "base/terminal_text.h"
#include "cli/interaction.h"
#include "project/verify/npm_preparation.h"

namespace varnu::cli {

npmPreparation prepareNPM(const base::Context& ctx, const platform::RootDir& root) {
  auto run = project::PrepareNPM(ctx, root);
  if (!run) return {"", base::fail(std::move(run).error())};
  if (run->ExitCode != 0) {
    return {std::move(run->Output),
            base::fail("npm dependency preparation failed with exit code " +
                       std::to_string(run->ExitCode))};
  }
  return {std::move(run->Output) + "\nPrepared npm dependencies for this project.\n", {}};
}

base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  if (args.size() != 2 || args[1] != "npm") return base::fail("usage: varnu prepare npm");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  // This command asks the user nothing, so the face gets no line reader.
  TerminalInteraction ui(io, nullptr);
  VARNU_CHECK(ui.notice("Preparing locked dependencies from the public npm registry\u2026\n"));
  npmPreparation prepared = prepareNPM(ctx, root);
  // Printed before the status is returned, so a failed run still shows its diagnostics. If
  // printing fails, that error is returned instead of the run's status.
  if (!prepared.output.empty()) VARNU_CHECK(ui.print(base::terminalText(prepared.output)));
  return std::move(prepared.status);
}

}  // namespace varnu::cli
