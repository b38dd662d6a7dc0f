// Changed line ranges: the working tree's uncommitted changes as at most
// eight selectable line ranges, one range per changed file before any file
// gets a second.
//
//   ContextResult r = VARNU_TRY(ChangedContext(ctx, root));
//   for (const ContextMatch& m : r.Matches) ...   // m.Change: "Changed lines" or
//                                                 // "Near removed lines"
//
// Each changed text file is compared line by line with its HEAD version; a
// small range is cut around every changed or removed block, sized to be
// selectable as a line range.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/search/context_ranking.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kChangedLinesDeadline{14};
inline constexpr size_t kMaxChangedPaths = 32;
inline constexpr size_t kMaxChangedRanges = 8;
inline constexpr size_t kChangedFileLimit = 524288;
// Above this many line pairs two texts are not compared line by line.
inline constexpr uint64_t kMaxComparedLinePairs = 4'000'000;
inline constexpr int64_t kChangeContextLines = 3;

inline constexpr std::string_view kChangedLines = "Changed lines";
inline constexpr std::string_view kNearRemovedLines = "Near removed lines";

// One changed block in the current file: lines start..end (1-based,
// inclusive). A removal has end == start - 1, start being the line after the
// point where old lines were removed.
struct lineChange {
  int64_t start = 0;
  int64_t end = 0;
  bool removal = false;
  bool operator==(const lineChange&) const = default;
};

// Lines for comparison: CR LF becomes LF, each line keeps its LF, a last line
// without one stays without, and empty text has no lines.
std::vector<std::string> gitTextLines(std::string_view text);

// The changed blocks from the committed text to the current one.
std::vector<lineChange> gitLineChanges(std::string_view oldText, std::string_view newText);

struct changedRange {
  std::optional<ContextMatch> match;  // none when not even the anchor line can be cut
  bool limited = false;               // the range does not cover the whole change
};

// The range of one change in the current file, 3 lines of context around it.
changedRange changedExcerpt(const lineChange& change, const Snapshot& current);

base::Result<ContextResult> ChangedContext(const base::Context& ctx,
                                           const platform::RootDir& root);

}  // namespace varnu::project
