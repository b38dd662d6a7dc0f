// The user's configuration folder.
#pragma once

#include <string>

#include "base/error.h"

namespace varnu::platform {

// $XDG_CONFIG_HOME when set (it must be absolute), else $HOME/.config.
base::Result<std::string> userConfigDir();

}  // namespace varnu::platform
