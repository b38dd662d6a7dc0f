// varnu workbench: the interactive coding session in the terminal.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

base::Status workbenchCommand(const base::Context& ctx, const std::vector<std::string>& args,
                              Streams& io);

}  // namespace varnu::cli
