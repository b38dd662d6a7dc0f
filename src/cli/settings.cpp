/*
 * Decides which Studio server and token a command uses. A token in the environment wins outright,
 * and the settings file is then not read; either way the connection is validated before it is
 * returned.
 */
#include "cli/settings.h"

#include <cstdlib>

#include "base/json_codec.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "platform/user_dirs.h"

namespace varnu::cli {

std::string defaultServer() { return VARNU_DEFAULT_SERVER; }

base::Result<std::string> configFile() {
  std::string dir = VARNU_TRY(platform::userConfigDir());
  return dir + "/VarnuAI/terminal.json";
}

std::string withoutTrailingSlashes(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

base::Result<studio::Connection> readConnection() {
  const char* token = std::getenv("VARNU_TOKEN");
  // An empty VARNU_TOKEN counts as unset. VARNU_SERVER is looked at only together with a token, so
  // setting it alone has no effect on the settings file's server.
  if (token && *token) {
    const char* server = std::getenv("VARNU_SERVER");
    studio::Connection conn{
        .Server = withoutTrailingSlashes(server && *server ? server : defaultServer()),
        .Token = token,
    };
    VARNU_CHECK(studio::Validate(conn));
    return conn;
  }
  std::string path = VARNU_TRY(configFile());
  auto content = platform::readFile(path);
  if (!content) {
    // Only a missing file leads to the login hint; other read errors are passed on unchanged so
    // that their cause stays visible.
    if (content.error().kind() == base::ErrorKind::kNotFound) {
      return base::fail("run varnu login first");
    }
    return base::fail(std::move(content).error());
  }
  // Only an object holds settings: `null`, a list or a scalar is as broken as
  // text that is not JSON at all.
  std::string_view text = base::trimSpace(*content);
  studio::Connection conn;
  if (!text.starts_with('{') || !base::decodeJson(*content, conn)) {
    return base::fail("invalid CLI settings. Run varnu login again");
  }
  VARNU_CHECK(studio::Validate(conn));
  return conn;
}

}  // namespace varnu::cli
