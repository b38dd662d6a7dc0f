/*
 * Runs a project's verification in Docker and prints its progress and result. runVerification ties
 * the steps together: announce, run, show, each starting only if the one before succeeded. A suite
 * that fails is still a completed run there, so its exit code comes back as data, and
 * verifyCommand is what turns a non-zero code into an error.
 */
#include "cli/verify.h"

#include "base/terminal_text.h"
#include "project/verify/profiles.h"

namespace varnu::cli {

base::Result<project::Verification> runVerification(const base::Context& ctx,
                                                    const platform::RootDir& root,
                                                    std::string_view profile,
                                                    const project::EditPlan& plan,
                                                    Interaction& ui) {
  VARNU_CHECK(announceVerification(profile, ui));
  project::Verification run = VARNU_TRY(project::Verify(ctx, root, profile, plan));
  VARNU_CHECK(showVerification(run, ui));
  return run;
}

base::Status announceVerification(std::string_view profile, Interaction& ui) {
  return ui.print("Running " + std::string(profile) + " verification in local Docker\u2026\n");
}

base::Status showVerification(const project::Verification& run, Interaction& ui) {
  if (!run.Output.empty()) VARNU_CHECK(ui.print(base::terminalText(run.Output)));
  // A failed suite gets no closing line here; the caller has to report the exit code.
  if (run.ExitCode == 0) VARNU_CHECK(ui.print("Verification passed.\n"));
  return {};
}

base::Status verifyCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  // The count is tested first, so args[1] is read only when it exists.
  if (args.size() != 2 || !project::isVerificationProfile(args[1])) {
    return base::fail("usage: varnu verify python|go|node|npm");
  }
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, nullptr);
  // The empty plan means no proposed edits are laid over the working tree.
  project::Verification run = VARNU_TRY(runVerification(ctx, root, args[1], {}, ui));
  if (run.ExitCode != 0) {
    return base::fail("verification failed with exit code " + std::to_string(run.ExitCode));
  }
  return {};
}

}  // namespace varnu::cli
