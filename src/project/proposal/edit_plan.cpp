// The workspace changes of a plan, and the checks and prompt text of its
// moves and removals.
#include "project/proposal/edit_plan.h"

#include <cstddef>
#include <optional>

#include "base/quote.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

base::Unexpected tooManyPaths() {
  return base::fail("an edit can change up to four paths, including both ends of each move");
}

}  // namespace

// Works on a copy, so the plan stays as it is and the call can be repeated. A text edit of a moved
// file is folded into the move: editing a.py and moving it to b.py gives a creation of b.py with
// the edited text and a removal of a.py.
base::Result<std::vector<Change>> EditPlan::workspaceChanges() const {
  if (Moves.empty() && Removals.empty()) return Changes;
  std::vector<Change> out = Changes;
  for (const fileMove& move : Moves) {
    const std::string& source = move.source.Path;
    std::string text = move.source.Content;
    std::string carried;
    std::optional<size_t> edited;
    for (size_t i = 0; i < out.size(); ++i) {
      const Change& c = out[i];
      // The list already holds the entries of earlier moves, so a second move to the same
      // destination is refused here too.
      if (SamePath(c.Path(), move.target)) {
        return base::fail(base::quote(c.Path()) + " is reserved as the destination of a move");
      }
      if (!SamePath(c.Path(), source)) continue;
      // The edit must start from the same text and mode that were read for the move; otherwise one
      // of the two reads is out of date.
      if (c.Create || c.Before.Content != move.source.Content ||
          c.Before.mode != move.source.mode) {
        return base::fail(base::quote(c.Path()) + " changed while preparing its move");
      }
      edited = i;
    }
    // The edited text moves; its selection follows under the new path.
    if (edited) {
      const Change& c = out[*edited];
      text = c.After;
      // Only the path in front is exchanged: "a.py:3-5" moved to "lib/b.py" becomes
      // "lib/b.py:3-5".
      if (!c.Selection.empty()) carried = move.target + c.Selection.substr(c.Path().size());
      // c refers into this vector, so text and carried have to be taken before the erase shifts
      // its entries.
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(*edited));
    }
    Change created;
    created.Before.Path = move.target;
    created.Before.mode = move.source.mode;
    created.After = std::move(text);
    created.Create = true;
    created.Partner = source;
    out.push_back(std::move(created));
    Change removed;
    removed.Before = move.source;
    removed.Remove = true;
    removed.Partner = move.target;
    removed.Identity = move.identity;
    // The selection is kept on the source end, although its text names the destination.
    removed.Selection = std::move(carried);
    out.push_back(std::move(removed));
  }
  for (const Change& removal : Removals) {
    // Each accepted removal joins the list, so this catches a path removed twice as well as one
    // that is edited or moved.
    for (const Change& c : out) {
      if (SamePath(c.Path(), removal.Path())) {
        return base::fail(base::quote(c.Path()) + " is already marked for removal");
      }
    }
    out.push_back(removal);
  }
  // Counted after the folding: two moves whose sources are both edited make exactly four paths and
  // pass.
  if (out.size() > kMaxOperationPaths) return tooManyPaths();
  return out;
}

base::Status EditPlan::ValidateOperationTargets(const std::vector<Snapshot>& selected,
                                                const std::vector<std::string>& newPaths) const {
  for (const std::string& path : newPaths) {
    for (const fileMove& move : Moves) {
      if (SamePath(path, move.target)) {
        return base::fail(base::quote(path) + " is already a move destination");
      }
    }
  }
  for (const Change& removal : Removals) {
    for (const Snapshot& s : selected) {
      if (SamePath(removal.Path(), s.Path)) {
        return base::fail("deselect " + base::quote(removal.Path()) +
                          " from model context before removing it");
      }
    }
  }
  return {};
}

std::string EditPlan::FileOperationInstructions() const {
  std::string out;
  if (!Moves.empty()) {
    out += "\n\nThe user plans these local file moves after the approved text edits:\n";
    for (const fileMove& move : Moves) {
      out += "- " + base::quote(move.source.Path) + " to " + base::quote(move.target) + "\n";
    }
    out +=
        "Update references in the selected files as appropriate. Use the current source path "
        "for text edits to a file being moved. The client performs the moves.";
  }
  if (!Removals.empty()) {
    out +=
        "\n\nThe client will remove these files after approval. Update references in the "
        "selected files if needed:\n";
    for (const Change& removal : Removals) out += "- " + base::quote(removal.Path()) + "\n";
  }
  return out;
}

base::Result<EditPlan> CombineFileOperations(EditPlan proposal, const EditPlan& operations) {
  // Replaces any operations the proposal held instead of adding to them.
  proposal.Moves = operations.Moves;
  proposal.Removals = operations.Removals;
  if (proposal.Summary.empty()) proposal.Summary = operations.Summary;
  // The computed list is dropped; the call is made for its error, which reports clashes between
  // the text edits and the operations.
  VARNU_CHECK(proposal.workspaceChanges());
  return proposal;
}

}  // namespace varnu::project
