// Where the Studio connection of a command comes from: the environment or the
// settings file written by `varnu login`.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "studio/connection.h"

namespace varnu::cli {

// The vendor's default server origin (a build setting).
std::string defaultServer();

// The settings file: "VarnuAI/terminal.json" in the user's configuration folder.
base::Result<std::string> configFile();

// The connection for this command: VARNU_TOKEN (with VARNU_SERVER or the
// default server) when the token is set, else the settings file. Validated.
base::Result<studio::Connection> readConnection();

// `server` without any trailing "/".
std::string withoutTrailingSlashes(std::string_view server);

}  // namespace varnu::cli
