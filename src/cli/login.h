// The login, logout and models commands.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

// varnu login [--server URL]: reads a token without echo, proves it against
// the server and stores the connection in the settings file.
base::Status loginCommand(const base::Context& ctx, const std::vector<std::string>& args,
                          Streams& io);

// varnu logout: removes the settings file.
base::Status logoutCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

// varnu models: lists the server's inference routes.
base::Status modelsCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

}  // namespace varnu::cli
