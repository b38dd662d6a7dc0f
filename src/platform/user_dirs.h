// The user's configuration and data folders.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace varnu::platform {

// $XDG_CONFIG_HOME when set (it must be absolute), else $HOME/.config; on
// Windows the roaming application-data folder (%APPDATA%).
base::Result<std::string> userConfigDir();

// The folder for the user's local application data: $XDG_DATA_HOME when it is
// absolute, else $HOME/.local/share; nothing when neither is set. On Windows
// %LOCALAPPDATA% when it is absolute, else nothing.
std::optional<std::string> userDataDir();

}  // namespace varnu::platform
