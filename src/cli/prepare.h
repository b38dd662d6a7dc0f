// Preparing a project's locked npm dependencies for npm verification: the
// flow any face can run, and the `prepare npm` command.
//
//   npmPreparation prepared = prepareNPM(ctx, root);
//   show(prepared.output);   // npm's words, sanitised by the face that shows them
//   return prepared.status;
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "platform/root_dir.h"

namespace varnu::cli {

// What a preparation has to show and how it ended. `output` is the
// container's output as npm wrote it, foreign text that each face sanitises
// for its own medium: on exit status 0 followed by "\nPrepared npm
// dependencies for this project.\n"; with another status it is kept beside
// the error "npm dependency preparation failed with exit code N". Errors
// before the container ran have no output.
struct npmPreparation {
  std::string output;
  base::Status status;
};

// Runs the preparation (project::PrepareNPM). Nothing is announced or shown,
// so each face says what it wants before and shows the output its own way.
npmPreparation prepareNPM(const base::Context& ctx, const platform::RootDir& root);

// varnu prepare npm: announces the download on standard error and runs
// prepareNPM in the current directory.
base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

}  // namespace varnu::cli
