// Preparing a project's locked npm dependencies for npm verification: the
// flow any face can run, and the `prepare npm` command.
//
//   VARNU_CHECK(prepareNPM(ctx, root, ui));   // output shown through ui.print
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"

namespace varnu::cli {

// Runs the preparation (project::PrepareNPM) and shows the container's output
// through `ui.print`, sanitised, also when npm failed: on exit status 0
// followed by "\nPrepared npm dependencies for this project.\n"; another
// status is the error "npm dependency preparation failed with exit code N".
// Errors before the container ran have no output. Nothing is announced, so
// each face says what it wants before.
base::Status prepareNPM(const base::Context& ctx, const platform::RootDir& root, Interaction& ui);

// varnu prepare npm: announces the download on standard error and runs
// prepareNPM in the current directory.
base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

}  // namespace varnu::cli
