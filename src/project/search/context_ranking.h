// Context suggestion: from a free-text task to at most eight line ranges of
// the project that are most likely relevant, ranked offline.
//
//   ContextResult r = VARNU_TRY(SuggestContext(ctx, root, "fix the retry delay in fetchUser"));
//   for (const ContextMatch& m : r.Matches) ...   // m.StartLine..m.EndLine of m.Path
//
// The task becomes up to 48 code words (bits of one 64-bit mask), weighted
// identifier names and named paths; every text file is scored line by line
// and contributes its single best window of lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "project/search/scan.h"
#include "project/search/search_scratch.h"
#include "project/search/text_search.h"

namespace varnu::project {

inline constexpr size_t kMaxTaskBytes = 800;
inline constexpr size_t kMaxContextWords = 48;
inline constexpr size_t kMaxContextRanges = 8;
inline constexpr int kQuotedNameWeight = 36;
inline constexpr int kCompoundNameWeight = 16;
// Lines longer than this are ignored, and windows longer than this shrink to
// their anchor line, so every range fits a ranged selection.
inline constexpr size_t kMaxRangeBytes = 12288;
// Lines on each side of an anchor line.
inline constexpr int kWindowLines = 6;

inline constexpr std::string_view kBadTask = "enter a task up to 800 bytes";
inline constexpr std::string_view kNoCodeTerm =
    "include a code term, filename, or feature in the task";

// One suggested range. The SearchMatch fields come first in JSON.
struct ContextMatch {
  SearchMatch Match;
  int64_t StartLine = 0;
  int64_t EndLine = 0;
  // Absent (JSON null) where the producer has no task words, as for changed
  // lines; an import-following range has an empty list.
  std::optional<std::vector<std::string>> Terms;
  std::string ImportedBy;
  std::string Symbol;
  std::string Change;
  static const base::RecordCodec<ContextMatch>& jsonCodec();
  bool operator==(const ContextMatch&) const = default;
};

struct ContextResult {
  std::vector<ContextMatch> Matches;
  bool Limited = false;
  std::vector<std::string> Queries;
  static const base::RecordCodec<ContextResult>& jsonCodec();
};

// The lines [start, end) (from 0) of the range around an anchor line:
// kWindowLines on each side, cut at the ends of the text, or the anchor line
// alone when those lines hold more than kMaxRangeBytes.
struct lineWindow {
  size_t start = 0;
  size_t end = 0;
};

// `starts` are the line starts of the text as lineStarts makes them.
inline lineWindow contextWindow(const std::vector<uint32_t>& starts, size_t anchor) {
  const size_t lines = starts.size() - 1;
  const size_t start = anchor >= static_cast<size_t>(kWindowLines) ? anchor - kWindowLines : 0;
  const size_t end = std::min(anchor + kWindowLines + 1, lines);
  if (starts[end] - starts[start] > kMaxRangeBytes) return {anchor, anchor + 1};
  return {start, end};
}

// The suggested range of `text` around line `anchor` (from 0): its path, the
// anchor line's number and snippet (centred at code point `matchAt` of the
// trimmed line), whether the whole file is selectable, and the window's lines.
// The terms are the caller's.
ContextMatch contextRange(std::string_view path, std::string_view text,
                          const std::vector<uint32_t>& starts, size_t anchor, size_t matchAt);

// One file's best range while ranking.
struct rankedContext {
  ContextMatch match;
  int score = 0;
  int nameScore = 0;
  bool explicitPath = false;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

class termFilter;

// The parsed task.
struct contextTerms {
  std::vector<std::string> words;  // at most 48 distinct lower-case code words
  StringMap<uint64_t> masks;       // word -> its bit
  StringMap<int> names;            // lower-cased identifier -> 36 or 16
  std::map<std::string, std::string> paths;  // lower-cased path -> as written
  bool limited = false;            // more than 48 distinct words were found
  // The substring filter over words and names (made with the terms when they
  // are all ASCII).
  std::shared_ptr<const termFilter> filter;

  // OR of the bits of the code words of `text`.
  uint64_t mask(std::string_view text) const;
  uint64_t mask(std::string_view text, codeWordScratch& scratch) const;
  // The largest weight of an identifier token of `text`, or 0; `lowered`
  // holds each token lower-cased in turn.
  int nameScore(std::string_view text) const;
  int nameScore(std::string_view text, std::string& lowered) const;
  // One file's best range (score 0 when nothing ranks it).
  rankedContext rankFile(const base::Context& ctx, std::string_view path,
                         std::string_view text) const;
  // The same, told whether `text` holds a code point that lower-cases to ASCII
  // (the scan knows it), so that the ASCII fast path can be taken.
  rankedContext rankFile(const base::Context& ctx, std::string_view path,
                         std::string_view text, bool foldsToAscii) const;
  // The same in the scratch of a scan thread.
  rankedContext rankFile(const base::Context& ctx, std::string_view path,
                         std::string_view text, bool foldsToAscii,
                         searchScratch& scratch) const;
};

contextTerms parseContextTerms(std::string_view task);

base::Result<ContextResult> SuggestContext(const base::Context& ctx,
                                           const platform::RootDir& root, std::string_view task,
                                           const ScanOptions& options = {});

}  // namespace varnu::project
