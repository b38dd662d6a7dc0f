// The download of a paired project's JSON export to a new local file.
#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "studio/connection.h"

namespace varnu::studio {

// The largest export accepted, in bytes.
inline constexpr size_t kMaxExportBytes = 67108864;

// Downloads the project export to `destination`, a file that must not exist,
// and returns its absolute path. The file appears whole or not at all: it is
// written under a temporary name (".varnu-export-*") beside the destination
// and given its final name by a hard link, so an existing file is never
// replaced, also one that appears during the download.
base::Result<std::string> DownloadProjectExport(const Connection& conn, const base::Context& ctx,
                                                const std::string& destination);

}  // namespace varnu::studio
