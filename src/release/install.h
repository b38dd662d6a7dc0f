// The managed installation: `Install` puts the signed release of a product
// into its folder under the root, `Uninstall` removes exactly what the record
// and the folder names vouch for. Both hold the product's lock throughout,
// and every step is one rename or link of a complete, flushed file or folder,
// so the record always names a complete, verified version.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/file_kinds.h"
#include "release/client.h"

namespace varnu::release {

struct InstallResult {
  std::string launcherPath;
  std::string version;
};

base::Result<InstallResult> Install(const Client& client, const base::Context& ctx,
                                    std::string_view product, const std::string& baseFolder);

base::Status Uninstall(const base::Context& ctx, std::string_view product,
                       const std::string& baseFolder);

// The base folder when none is given: the user's local data folder, else the
// configuration folder, followed by "VarnuAI/Install". The configuration
// folder is looked up only when there is no data folder.
base::Result<std::string> defaultInstallBase();

// Writes `bytes` to `path` through a new ".varnu-install-*" file beside it,
// with `mode` and flushed, then renames it over `path` (`replace`) or links it
// there, which fails when `path` exists. The temporary name never stays.
base::Status publishInstallFile(const std::string& path, std::string_view bytes,
                                platform::FileMode mode,
                                bool replace);

}  // namespace varnu::release
