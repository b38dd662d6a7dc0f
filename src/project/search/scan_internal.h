// The scan as the search code itself uses it: the visit also learns whether
// the text holds a code point that lower-cases to ASCII, so that visitors can
// take the ASCII fast paths of text.h without a second pass over the text.
#pragma once

#include <functional>
#include <string_view>

#include "project/search/scan.h"

namespace varnu::project {

struct scannedFile {
  std::string_view path;
  std::string_view text;      // empty unless readable; valid during the visit
  bool readable = false;
  bool foldsToAscii = false;  // see TextCheck
};

using FileVisit = std::function<bool(const base::Context& ctx, const scannedFile& file)>;

// scanSources with the richer visit.
base::Result<bool> scanFiles(const base::Context& ctx, const platform::RootDir& root,
                             const ExplicitPaths& explicitPaths, const FileVisit& visit);

}  // namespace varnu::project
