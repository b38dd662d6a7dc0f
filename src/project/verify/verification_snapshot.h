// The verification snapshot: the private trees a test container sees, made of
// the project's Git-tracked files as they are on disk with a proposal laid
// over them (and, for a comparison, the same files before it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

inline constexpr size_t kVerificationPathLimit = 2500;
inline constexpr int64_t kVerificationFileLimit = 2097152;   // 2 MiB
inline constexpr int64_t kVerificationTreeLimit = 33554432;  // 32 MiB

// Fills `workspace` with the tracked files under the project root and the
// plan's after versions; with a non-empty `baseline` also that tree, with the
// same tracked files and the before versions, complete before the workspace
// gets its changes. Both folders exist and are empty.
base::Status snapshotVerificationPair(const base::Context& ctx, const platform::RootDir& root,
                                      const std::string& workspace, const std::string& baseline,
                                      const EditPlan& plan);

// Copies one tracked file into `destination` under the same relative path,
// mode 0644 plus its execute bits. A path that is missing, not a regular
// file, or below a link is left out with 0 bytes.
base::Result<int64_t> copyTrackedFile(const platform::RootDir& root,
                                      const std::string& destination, std::string_view path,
                                      int64_t limit);

// Writes the after versions (or with `before` the before versions) of the
// changes into `tree`, counting their sizes into `total`, then normalises the
// modes of the whole tree.
base::Status writeVerificationVersion(const base::Context& ctx, const std::string& tree,
                                      const std::vector<Change>& changes, int64_t& total,
                                      bool before);

// Every selected snapshot must be found, with the same whole text, in the
// workspace tree.
base::Status checkTestReferences(const std::string& workspace,
                                 const std::vector<Snapshot>& selected);

}  // namespace varnu::project
