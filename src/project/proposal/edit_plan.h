// EditPlan: the unit the user approves — the proposal's text changes, the
// requested moves and removals, and the read-only references of the request.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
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
};

}  // namespace varnu::project
