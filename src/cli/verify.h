// The terminal fronts of Docker verification: the `verify` command and the
// run that prints a verification's progress and output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"
#include "project/proposal/edit_plan.h"
#include "project/verify/verification.h"

namespace varnu::cli {

// The line announcing a run of `profile` on a proposal or the working tree.
base::Status announceVerification(std::string_view profile, Interaction& ui);
// A finished run: its sanitised output and, when the suite passed,
// "Verification passed.".
base::Status showVerification(const project::Verification& run, Interaction& ui);

// Announces the run, runs `Verify`, shows the sanitised output and, when the
// suite passed, "Verification passed.".
base::Result<project::Verification> runVerification(const base::Context& ctx,
                                                    const platform::RootDir& root,
                                                    std::string_view profile,
                                                    const project::EditPlan& plan,
                                                    Interaction& ui);

// varnu verify python|go|node|npm: tests the tracked working tree.
base::Status verifyCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

}  // namespace varnu::cli
