// Repository instructions: the AGENTS.md files that apply to the selected and
// new files (the root's and those of every folder on the way to each path).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/root_dir.h"
#include "wire/records.h"

namespace varnu::project {

inline constexpr size_t kMaxGuidanceFiles = 8;
inline constexpr size_t kGuidanceBytes = 4000;  // per file and in total

// The instruction files that exist and are not blank, shallowest first, for
// the given selection arguments and (already normalised) new paths.
base::Result<std::vector<wire::Source>> RepositoryGuidance(
    const platform::RootDir& root, const std::vector<std::string>& selectionArguments,
    const std::vector<std::string>& newPaths);

// At most eight distinct AGENTS.md files of valid text, 4,000 bytes in total.
base::Status ValidateRepositoryGuidance(const std::vector<wire::Source>& files);

}  // namespace varnu::project
