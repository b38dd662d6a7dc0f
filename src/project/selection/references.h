// New files and read-only references of an edit request, the parent-folder and
// absence checks, and the identity-checked read of an existing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/root_dir.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::project {

// At most this many new files per edit, each path at most this many bytes.
inline constexpr size_t kMaxNewFiles = 4;
inline constexpr size_t kMaxNewPathBytes = 240;
// Files read for editing hold at most this many bytes.
inline constexpr size_t kRetainedFileLimit = 524288;

// At most four approved, distinct (ignoring case) paths of at most 240 bytes
// without < > " | ? * and bidirectional controls.
base::Status ValidateNewPaths(const std::vector<std::string>& paths);

// Normalises the --new arguments (slashes, one leading "./" dropped), validates
// them and proves every target absent with an existing real parent folder.
base::Result<std::vector<std::string>> NewTargets(const platform::RootDir& root,
                                                  const std::vector<std::string>& arguments);

// Every parent folder of `path` exists and is a folder, not a link.
base::Status checkParents(const platform::RootDir& root, std::string_view path);
// checkParents, and `path` itself does not exist.
base::Status checkMissing(const platform::RootDir& root, std::string_view path);

// An existing project file as read for a move, removal or undo.
struct RetainedFile {
  std::string text;
  uint32_t mode = 0;  // the low nine permission bits
  std::string identity;
};

// Reads an existing regular file of at most 524,288 bytes together with the
// identity of the file object that was read; a name swapped for another file
// between the status query and the open is refused.
base::Result<RetainedFile> readRetainedFile(const platform::RootDir& root, std::string_view path);

// Reads the --reference arguments of an edit. `operationPaths` are the paths
// of the workspace changes of the moves and removals requested with the edit;
// none of them may be a reference. The result is validated against the
// editable snapshots and the new paths.
base::Result<std::vector<wire::Source>> GatherEditReferences(
    const platform::RootDir& root, const std::vector<Snapshot>& editable,
    const std::vector<std::string>& referenceArguments,
    const std::vector<std::string>& newPaths, const std::vector<std::string>& operationPaths);

// With at least one reference: at most eight files in total, something to
// edit or create, every source valid, and each reference in exactly one role.
base::Status ValidateEditReferences(const std::vector<wire::Source>& editable,
                                    const std::vector<wire::Source>& references,
                                    const std::vector<std::string>& newPaths);

// Reads every reference again; any difference from what the model saw fails.
base::Status CheckReadOnlyReferences(const platform::RootDir& root,
                                     const std::vector<wire::Source>& references);

}  // namespace varnu::project
