// EditPlan: the unit the user approves — the proposal's text changes, the
// requested moves and removals, and the read-only references of the request.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "platform/root_dir.h"
#include "project/proposal/change.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::project {

// One requested move.
struct fileMove {
  Snapshot source;       // path, whole text and permission bits as read
  std::string target;    // the destination path
  std::string identity;  // the source's file identity when it was read
  bool operator==(const fileMove&) const = default;
};

struct EditPlan {
  std::string Summary;
  std::vector<Change> Changes;             // replacements and creations from the proposal
  std::vector<fileMove> Moves;             // in argument order
  std::vector<Change> Removals;            // `remove` set, `before` as read, `identity` set
  std::vector<wire::Source> References;    // read-only references of the request

  // The changes to write, in order: text edits, then each move's destination
  // and source, then removals; at most four.
  base::Result<std::vector<Change>> workspaceChanges() const;

  // For an operations plan: no new file may land on a move destination, and
  // no file given to the model may be removed.
  base::Status ValidateOperationTargets(const std::vector<Snapshot>& selected,
                                        const std::vector<std::string>& newPaths) const;

  // What the model is told about the planned moves and removals, appended to
  // the prompt; empty without operations.
  std::string FileOperationInstructions() const;
};

// An edit moves and removes at most four paths, counting both ends of a move,
// and moves at most two files.
inline constexpr size_t kMaxOperationPaths = 4;
inline constexpr size_t kMaxMoves = 2;

// Reads the sources of the --move arguments (SOURCE:DESTINATION) and the
// files of the --remove arguments with their identities, and proves every
// destination free. The result holds moves, removals and a summary.
base::Result<EditPlan> PrepareFileOperations(const platform::RootDir& root,
                                             const std::vector<std::string>& moveArguments,
                                             const std::vector<std::string>& removalArguments);
base::Result<EditPlan> PrepareMoves(const platform::RootDir& root,
                                    const std::vector<std::string>& moveArguments);

// The proposal with the operations' moves and removals (and their summary when
// the model gave none), checked by computing its workspace changes once.
base::Result<EditPlan> CombineFileOperations(EditPlan proposal, const EditPlan& operations);

}  // namespace varnu::project
