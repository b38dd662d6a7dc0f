// The release commands: update (check the signed release, optionally save a
// verified archive), install and uninstall (the managed installation).
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

base::Status updateCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);
// `install` and `uninstall`: args[0] says which.
base::Status installCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

}  // namespace varnu::cli
