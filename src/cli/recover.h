// The recover command: finishes or rolls back an interrupted approved edit.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/interaction.h"

namespace varnu::cli {

// Recovers the current folder's interrupted batch and prints the recovery's
// message on `ui`.
base::Status recoverProject(Interaction& ui);

// varnu recover, in the current folder.
base::Status recoverCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

}  // namespace varnu::cli
