// Search: case-insensitive substring search over project paths and lines.
//
//   SearchResult r = VARNU_TRY(Search(ctx, root, "retry delay"));
//   for (const SearchMatch& m : r.Matches) ...   // m.Line == 0: the path matched
//   if (r.Limited) ...                           // a budget cut the search short
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "project/search/scan.h"

namespace varnu::project {

inline constexpr size_t kMaxQueryBytes = 200;
inline constexpr size_t kMaxSearchMatches = 100;
// How many lines a search of one file passes between two looks at the
// context, so that a cancelled search of a large file stops soon.
inline constexpr size_t kLinesPerContextCheck = 4096;

inline constexpr std::string_view kBadQuery = "enter a single line of text up to 200 bytes";

// One hit: a line of a file, or the file's path itself (Line 0, no snippet).
struct SearchMatch {
  std::string Path;
  int64_t Line = 0;
  std::string Snippet;
  bool Selectable = false;  // whole file read as text and at most 24,576 bytes
  static const base::RecordCodec<SearchMatch>& jsonCodec();
  bool operator==(const SearchMatch&) const = default;
};

struct SearchResult {
  std::vector<SearchMatch> Matches;
  bool Limited = false;
  static const base::RecordCodec<SearchResult>& jsonCodec();
};

base::Result<SearchResult> Search(const base::Context& ctx, const platform::RootDir& root,
                                  std::string_view query, const ScanOptions& options = {});

}  // namespace varnu::project
