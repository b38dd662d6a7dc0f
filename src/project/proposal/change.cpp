// Change accessors, its diff with the creation and removal headers, and the
// summary line after an apply.
#include "project/proposal/change.h"

#include "project/proposal/diff.h"

namespace varnu::project {

std::string Change::Diff() const {
  return diffWithNames(Create ? "/dev/null" : Path(), Remove ? "/dev/null" : Path(),
                       Before.Content, After);
}

std::string AppliedSummary(std::span<const Change> workspaceChanges) {
  std::string out = "Applied the approved changes to ";
  for (size_t i = 0; i < workspaceChanges.size(); ++i) {
    if (i != 0) out += ", ";
    out += workspaceChanges[i].Path();
  }
  out += ".";
  return out;
}

}  // namespace varnu::project
