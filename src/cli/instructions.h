// The instructions command: shows offline which AGENTS.md files would be sent
// with the given selections and new files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "base/context.h"
#include "cli/command.h"
#include "wire/records.h"

namespace varnu::cli {

// Parses `args` (after the command name), opens `rootPath` as the project
// root and prints the applicable instruction files.
base::Status previewRepositoryInstructions(const std::vector<std::string>& args, Streams& io,
                                           const std::string& rootPath = ".");

// varnu instructions [-f FILE]... [--new FILE]...
base::Status instructionsCommand(const base::Context& ctx, const std::vector<std::string>& args,
                                 Streams& io);

// Each file as an empty line, its path and its text (CR LF as LF), or a notice
// on `err` when there is none.
base::Status printRepositoryInstructions(const std::vector<wire::Source>& files, Streams& io);

}  // namespace varnu::cli
