/*
 * Scores every scanned file by its path and its single best line, then picks ranges from the
 * sorted results in two passes. The search first turns path-like queries into explicit paths for
 * the scan and lowers the rest, keeping one lowered form per query in the same order. That shared
 * index is the bit position used for scoring, for the terms of a candidate and for coverage.
 * Ranking reads the file through line offsets kept in the scratch, which the range builder then
 * reuses.
 */
#include "project/search/query_search.h"

#include <algorithm>
#include <bit>
#include <set>

#include "base/clean_path.h"
#include "base/unicode.h"
#include "project/search/scan_internal.h"
#include "project/search/text.h"
#include "project/selection/paths.h"

namespace varnu::project {

queryCandidate rankQueryMatches(const base::Context& ctx, std::string_view path,
                                std::string_view text, bool readable,
                                const std::vector<std::string>& queries,
                                const std::vector<std::string>& lowered, bool foldsToAscii) {
  searchScratch scratch;
  return rankQueryMatches(ctx, path, text, readable, queries, lowered, foldsToAscii, scratch);
}

queryCandidate rankQueryMatches(const base::Context& ctx, std::string_view path,
                                std::string_view text, bool readable,
                                const std::vector<std::string>& queries,
                                const std::vector<std::string>& lowered, bool foldsToAscii,
                                searchScratch& scratch) {
  queryCandidate best;
  if (!readable || text.empty()) return best;
  // Bits are kept in a uint8_t, so queries past the eighth take no part in ranking.
  const size_t count = std::min<size_t>(lowered.size(), 8);

  uint8_t pathBits = 0;
  {
    std::string lowerPathText = lowerText(path);
    std::string_view last = base::lastElement(lowerPathText);
    for (size_t i = 0; i < count; ++i) {
      // The whole path or its last element must be equal: "scan.cpp" hits "src/scan.cpp", while
      // "can.cpp" does not.
      if (lowerPathText == lowered[i] || last == lowered[i]) pathBits |= uint8_t(1u << i);
    }
  }

  std::vector<uint32_t>& starts = scratch.lineStarts;
  std::vector<unsigned char>& marked = scratch.marked;
  std::string& lowerLine = scratch.loweredLine;
  lineStarts(text, starts);
  // The last entry of `starts` closes the final line, so `starts[k + 1]` is valid for every line k
  // below n.
  const size_t n = starts.size() - 1;
  auto line = [&](size_t k) { return text.substr(starts[k], starts[k + 1] - starts[k]); };

  // Byte-wise ASCII folding is enough only when the queries are ASCII and no character of the text
  // folds into ASCII, as U+212A does to "k"; otherwise each line is lowered in full.
  bool fast = !foldsToAscii;
  for (size_t i = 0; i < count; ++i) fast = fast && isAscii(lowered[i]);
  if (fast) {
    // Only lines with an occurrence can have line bits; the others can only
    // win through the path bits, and then only the first of them.
    marked.assign(n, 0);
    for (size_t i = 0; i < count; ++i) {
      size_t k = 0;
      for (size_t at = findAsciiFolded(text, lowered[i]); at != std::string_view::npos;) {
        while (starts[k + 1] <= at) ++k;
        marked[k] = 1;
        // One hit is enough to mark a line, so the search resumes at the next line, and k only
        // ever moves forward.
        at = findAsciiFolded(text, lowered[i], starts[k + 1]);
      }
    }
  }

  bool firstSeen = false;
  size_t anchor = 0, matchAt = 0;
  for (size_t l = 0; l < n; ++l) {
    if (l % kLinesPerContextCheck == 0 && ctx.done()) break;
    // Without a hit a line scores the path bits alone, and a later equal score never replaces an
    // earlier one, so one such line is enough.
    if (fast && !marked[l] && (pathBits == 0 || firstSeen)) continue;
    std::string_view raw = line(l);
    if (raw.size() > kMaxRangeBytes) continue;
    std::string_view trimmed = base::trimSpace(raw);
    if (trimmed.empty()) continue;
    firstSeen = true;
    uint8_t lineBits = 0;
    size_t smallest = std::string_view::npos;  // in code points
    if (fast) {
      if (marked[l]) {
        size_t smallestByte = std::string_view::npos;
        for (size_t i = 0; i < count; ++i) {
          size_t at = findAsciiFolded(trimmed, lowered[i]);
          if (at == std::string_view::npos) continue;
          lineBits |= uint8_t(1u << i);
          smallestByte = std::min(smallestByte, at);
        }
        // A marked line may have no hit here, when the occurrence included whitespace that
        // trimming removed.
        if (smallestByte != std::string_view::npos) {
          smallest = codePointsBefore(trimmed, smallestByte);
        }
      }
    } else {
      lowerTextInto(trimmed, lowerLine);
      size_t smallestByte = std::string_view::npos;
      for (size_t i = 0; i < count; ++i) {
        size_t at = lowerLine.find(lowered[i]);
        if (at == std::string::npos) continue;
        lineBits |= uint8_t(1u << i);
        smallestByte = std::min(smallestByte, at);
      }
      // Lowering can change byte lengths, so the offset is counted in the lowered line where it
      // was found.
      if (smallestByte != std::string::npos) smallest = codePointsBefore(lowerLine, smallestByte);
    }
    // A path hit outweighs five line hits (16 against 15). A query found in both counts twice: one
    // path hit plus two line hits gives 16 + 6 = 22.
    int score = 16 * std::popcount(pathBits) + 3 * std::popcount(lineBits);
    if (score > best.score) {
      best.score = score;
      best.terms = pathBits | lineBits;
      anchor = l;
      matchAt = smallest == std::string_view::npos ? 0 : smallest;
    }
  }
  if (best.score <= 0) return queryCandidate{};

  best.match = contextRange(path, text, starts, anchor, matchAt);
  best.match.Terms.emplace();
  for (size_t i = 0; i < count; ++i) {
    if (best.terms & (1u << i)) best.match.Terms->push_back(queries[i]);
  }
  return best;
}

base::Result<ContextResult> SearchContextQueries(const base::Context& ctx,
                                                 const platform::RootDir& root,
                                                 const std::vector<std::string>& queries,
                                                 const ScanOptions& options) {
  ContextResult out;
  if (queries.empty()) {
    VARNU_CHECK(ctx.check());
    return out;
  }
  std::vector<std::string> lowered;
  ExplicitPaths explicitPaths;
  for (const std::string& q : queries) {
    std::string_view p = q;
    if (p.substr(0, 2) == "./") p.remove_prefix(2);
    // "./src/A.h" gets the key "src/a.h", which is also its lowered query, so it can equal the
    // lowered path in ranking. A name without a slash stays a plain query.
    if (p.find('/') != std::string_view::npos && searchPath(p)) {
      std::string key = lowerText(p);
      explicitPaths[key] = std::string(p);
      lowered.push_back(std::move(key));
    } else {
      lowered.push_back(lowerText(q));
    }
  }
  std::vector<queryCandidate> candidates;
  bool limited = VARNU_TRY(scanInOrder<queryCandidate>(
      ctx, root, explicitPaths, options,
      [&](const base::Context& c, const scannedFile& f, searchScratch& scratch) {
        return rankQueryMatches(c, f.path, f.text, f.readable, queries, lowered, f.foldsToAscii,
                                scratch);
      },
      [&](const base::Context& c, std::string_view, queryCandidate qc) {
        if (qc.score > 0) candidates.push_back(std::move(qc));
        return !c.done();
      }));
  // Stable, so equal scores keep the order in which the scan delivered them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const queryCandidate& a, const queryCandidate& b) {
                     return a.score > b.score;
                   });

  std::set<std::string> taken;
  unsigned covered = 0;
  const size_t bits = std::min<size_t>(queries.size(), 8);
  // Each query not yet covered takes its best-scored file, and that file covers all its terms: if
  // query 0 brings terms 0 and 2, query 2 is skipped. No file can enter twice here, since its
  // terms are covered once it is taken.
  for (size_t i = 0; i < bits; ++i) {
    if (covered & (1u << i)) continue;
    for (const queryCandidate& c : candidates) {
      if (!(c.terms & (1u << i))) continue;
      out.Matches.push_back(c.match);
      taken.insert(c.match.Match.Path);
      covered |= c.terms;
      break;
    }
  }
  for (const queryCandidate& c : candidates) {
    if (out.Matches.size() >= kMaxContextRanges) break;
    if (taken.count(c.match.Match.Path)) continue;
    out.Matches.push_back(c.match);
    taken.insert(c.match.Match.Path);
  }
  // Also set when candidates were left out: twelve candidates with eight ranges chosen count as
  // limited even after a full scan.
  out.Limited = limited || out.Matches.size() < candidates.size();
  out.Queries = queries;
  return out;
}

}  // namespace varnu::project
