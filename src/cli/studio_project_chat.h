// varnu project chat: a conversation that Studio saves in the paired
// project, one turn from the command line or an interactive loop.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

// `args` are the arguments after "chat".
base::Status projectChat(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io);

}  // namespace varnu::cli
