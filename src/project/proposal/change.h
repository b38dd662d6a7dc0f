// Change: one file's proposed change, the unit that is reviewed, written by the
// edit transaction and shown inverted by undo.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "project/selection/snapshot.h"

namespace varnu::project {

struct Change {
  // The file before the change: the whole old text, also when only a line
  // selection was edited; for a creation an empty text with the path and
  // mode 0600 (a move target: the source's mode); for a removal the file as
  // read when the removal was prepared.
  Snapshot Before;
  std::string After;       // the whole text after the change; empty for a removal
  bool Create = false;     // a new file, or the target end of a move
  bool Remove = false;     // a removal, or the source end of a move
  std::string Partner;     // for either end of a move, the path of the other end
  std::string Identity;    // for a removal or a move source, the file identity read when prepared
  std::string Selection;   // "PATH:FIRST-LAST" covering the edited lines after the change, or empty

  // The fields say each fact once; the path is the before file's.
  const std::string& Path() const { return Before.Path; }

  // The review diff of the whole old and new texts; a creation's first header
  // line is "--- /dev/null", a removal's second "+++ /dev/null".
  std::string Diff() const;

  bool operator==(const Change&) const = default;
};

// "Applied the approved changes to A, B." over the paths of a plan's workspace
// changes, in their order.
std::string AppliedSummary(std::span<const Change> workspaceChanges);

}  // namespace varnu::project
