// Reading the application and the launcher out of a verified release archive.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "release/products.h"

namespace varnu::release {

struct InstallFiles {
  std::string application;
  std::string launcher;
};

// The product's two executables from `archive` (zip when `archiveName` ends in
// ".zip", else gzip-compressed tar). The archive must hold exactly those two
// names at its top, each once, as non-empty regular files within the size
// bound; anything else in it refuses the whole archive.
base::Result<InstallFiles> readInstallArchive(const ProductSpec& spec, std::string_view archiveName,
                                              std::string_view archive);

}  // namespace varnu::release
