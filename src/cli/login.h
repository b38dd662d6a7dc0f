// The login, logout and models commands.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/dispatch.h"

namespace varnu::cli {

// varnu login [--server URL]: reads a token without echo, proves it against
// the server and stores the connection in the settings file.
base::Status login(const base::Context& ctx, const std::vector<std::string>& args,
                   Streams& io);

// varnu logout: removes the settings file.
base::Status logout(Streams& io);

// varnu models: lists the server's inference routes.
base::Status models(const base::Context& ctx, Streams& io);

}  // namespace varnu::cli
