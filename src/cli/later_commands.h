// Commands whose work comes with a later release: prepare npm, editor, and
// the one without checks of its own (workbench).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

base::Status prepareCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);
base::Status editorCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);
// Refuses with "varnu NAME is not built yet", NAME being args[0].
base::Status notBuiltCommand(const base::Context& ctx, const std::vector<std::string>& args,
                             Streams& io);

}  // namespace varnu::cli
