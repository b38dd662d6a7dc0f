/*
 * Finds the user's configuration and data folders from the environment: the XDG variable comes
 * first, then a fixed folder beneath $HOME. Nothing is created or checked on disk.
 */
#include "platform/user_dirs.h"

#include <cstdlib>

namespace varnu::platform {

base::Result<std::string> userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    if (xdg[0] != '/') return base::fail("path in $XDG_CONFIG_HOME is relative");
    return std::string(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return base::fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return std::string(home) + "/.config";
}

std::optional<std::string> userDataDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over in favour of $HOME, where userConfigDir reports an error.
  if (xdg && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::string(home) + "/.local/share";
}

}  // namespace varnu::platform
