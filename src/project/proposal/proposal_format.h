// The model's edit reply: one strict JSON object of exact-text replacements
// or whole new texts for the selected files and the requested new files,
// turned into the Change records of an EditPlan.
//
//   {"summary":"Rename the helper.","files":[
//     {"path":"src/app.py","find":"def helper():","lines":["def assist():"]},
//     {"path":"src/new.py","find":"","lines":["x = 1",""]}]}
//
// Every "find" must occur exactly once in the selected text; all matches of a
// file are applied at once, and the file's line endings are kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

// Limits of a reply.
inline constexpr size_t kMaxSummaryBytes = 500;
inline constexpr size_t kMaxReplyEntries = 8;
inline constexpr size_t kMaxChangedFiles = 4;

inline constexpr std::string_view kInvalidEdit =
    "the model did not return a valid edit. Try a smaller change";

// The payload of the error for a match that is missing or not unique.
struct EditMatchError : base::ErrorPayload {
  std::string Path;
  std::string Match;      // the searched text, after line-ending adaptation
  bool Repeated = false;  // true: more than one occurrence; false: none, or empty
};

base::Error editMatchError(std::string path, std::string match, bool repeated);

// One entry of the reply's "files". Absent and null are the same.
struct proposedReplacement {
  std::string Path;
  std::optional<std::string> Content;
  std::optional<std::string> Find;
  std::optional<std::vector<std::string>> Lines;
  static const base::RecordCodec<proposedReplacement>& jsonCodec();
};

// Parses a reply in the normal mode: no "lines" element may hold a line break.
// `snapshots` are the selected files in selection order, `newPaths` the files
// the user asked to create.
base::Result<EditPlan> Proposal(std::string_view reply, const std::vector<Snapshot>& snapshots,
                                const std::vector<std::string>& newPaths);

// The same for the answer to a match repair: line breaks inside "lines"
// elements are accepted and folded to LF first.
base::Result<EditPlan> RepairProposal(std::string_view reply,
                                      const std::vector<Snapshot>& snapshots,
                                      const std::vector<std::string>& newPaths);

// The new selected text of one path from its entries, in reply order.
base::Result<std::string> replacementContents(const std::vector<proposedReplacement>& entries,
                                              bool create, bool repair,
                                              const Snapshot& snapshot);

// `text` with CR LF line endings when every line ending of `reference` is a
// CR LF (and there is at least one); otherwise `text` unchanged.
std::string preserveLineEndings(std::string_view reference, std::string_view text);

// The change that puts `text` in place of the snapshot's selected text, with
// the selection's line endings and size limits.
base::Result<Change> replace(const Snapshot& snapshot, std::string text);

// The first occurrence of `part` in `text` at or after `from` (linear time).
size_t findText(std::string_view text, std::string_view part, size_t from = 0);

}  // namespace varnu::project
