// The user's folders on Windows: settings and saved sessions in the roaming
// application-data folder, installations under the local one.
#include "platform/user_dirs.h"

#include <shlobj.h>

#include <cctype>
#include <string_view>

#include "os/windows/text.h"

namespace varnu::platform {

namespace {

std::optional<std::string> environmentPath(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return os::programPath(value);
}

// A path that names its drive and folder from the root ("C:/Users/...") or a
// share ("//server/share/..."): not one relative to a current folder.
bool isAbsolute(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      separator(path[2])) {
    return true;
  }
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

}  // namespace

// %APPDATA%, as the user's session sets it (and as tests point it
// elsewhere), else the folder the shell knows as the roaming one.
base::Result<std::string> userConfigDir() {
  if (auto appData = environmentPath(L"APPDATA")) return *appData;
  wchar_t* known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known) == S_OK) {
    std::string path = os::programPath(known);
    CoTaskMemFree(known);
    return path;
  }
  CoTaskMemFree(known);
  return base::fail("%AppData% is not defined");
}

// %LOCALAPPDATA% when it holds an absolute path; otherwise installations go
// under the configuration folder, so no other source is asked.
std::optional<std::string> userDataDir() {
  std::optional<std::string> local = environmentPath(L"LOCALAPPDATA");
  if (!local || !isAbsolute(*local)) return std::nullopt;
  return local;
}

}  // namespace varnu::platform
