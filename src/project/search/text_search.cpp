#include "project/search/text_search.h"

#include <cstring>

#include "base/unicode.h"
#include "os/byte_search.h"
#include "project/search/scan_internal.h"
#include "project/search/text.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

using Matches = std::vector<SearchMatch>;

// Each file's hits are found on its own (at most the whole list's worth, on
// any scan thread) and appended in the scan's order up to the limit.
class TextSearch {
 public:
  explicit TextSearch(std::string lowered) : query_(std::move(lowered)), ascii_(isAscii(query_)) {}

  Matches look(const base::Context& ctx, const scannedFile& f, searchScratch& scratch) const {
    Matches found;
    const bool selectable = f.readable && f.text.size() <= kWholeFileLimit;
    const bool pathHit = ascii_ && isAscii(f.path)
                             ? findAsciiFolded(f.path, query_) != std::string_view::npos
                             : lowerText(f.path).find(query_) != std::string::npos;
    if (pathHit) {
      found.push_back(SearchMatch{std::string(f.path), 0, "", selectable});
    }
    if (ascii_ && !f.foldsToAscii) {
      searchFast(ctx, f, selectable, found);
    } else {
      searchLines(ctx, f, selectable, found, scratch.loweredLine);
    }
    return found;
  }

  bool take(Matches found) {
    for (SearchMatch& m : found) {
      if (matches_.size() >= kMaxSearchMatches) break;
      matches_.push_back(std::move(m));
    }
    return matches_.size() < kMaxSearchMatches;
  }

  Matches result() { return std::move(matches_); }

 private:
  static bool full(const base::Context& ctx, const Matches& found) {
    return found.size() >= kMaxSearchMatches || ctx.done();
  }

  // Finds occurrences in the whole text and works out only the lines that
  // hold one. The first occurrence in a line is also the first in the
  // trimmed line: the query starts and ends with a character that is not
  // white space.
  void searchFast(const base::Context& ctx, const scannedFile& f, bool selectable,
                  Matches& found) const {
    std::string_view text = f.text;
    size_t counted = 0;     // line feeds counted up to here
    int64_t lineNo = 1;     // number of the line that starts after `counted`
    size_t from = 0;
    if (full(ctx, found)) return;
    for (;;) {
      size_t hit = findAsciiFolded(text, query_, from);
      if (hit == std::string_view::npos) return;
      const char* before = os::findLastByte(text.data(), hit, '\n');
      size_t lineStart = before ? static_cast<size_t>(before - text.data()) + 1 : 0;
      lineNo += static_cast<int64_t>(countNewlines(text.substr(counted, lineStart - counted)));
      counted = lineStart;
      // Lines without a hit between the last hit and this one are passed
      // over; the context is still looked at before each line with a hit.
      if (full(ctx, found)) return;
      size_t lineEnd = text.find('\n', hit);
      if (lineEnd == std::string_view::npos) lineEnd = text.size();
      std::string_view trimmed = base::trimSpace(text.substr(lineStart, lineEnd - lineStart));
      size_t offset = static_cast<size_t>(text.data() + hit - trimmed.data());
      found.push_back(SearchMatch{std::string(f.path), lineNo,
                                  centredSnippet(trimmed, codePointsBefore(trimmed, offset)),
                                  selectable});
      if (lineEnd == text.size()) return;
      from = lineEnd + 1;
    }
  }

  // Lower-cases each line (any query, any text) into `lowered`.
  void searchLines(const base::Context& ctx, const scannedFile& f, bool selectable,
                   Matches& found, std::string& lowered) const {
    if (!f.readable) return;
    std::string_view text = f.text;
    int64_t lineNo = 0;
    size_t start = 0;
    for (;;) {
      ++lineNo;
      if (found.size() >= kMaxSearchMatches ||
          (static_cast<size_t>(lineNo) % kLinesPerContextCheck == 1 && ctx.done())) {
        return;
      }
      size_t end = text.find('\n', start);
      std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::string_view trimmed = base::trimSpace(line);
      lowerTextInto(trimmed, lowered);
      size_t at = lowered.find(query_);
      if (at != std::string::npos) {
        found.push_back(SearchMatch{std::string(f.path), lineNo,
                                    centredSnippet(trimmed, codePointsBefore(lowered, at)),
                                    selectable});
      }
      if (end == std::string_view::npos) return;
      start = end + 1;
    }
  }

  const std::string query_;
  const bool ascii_;
  Matches matches_;
};

}  // namespace

const base::RecordCodec<SearchMatch>& SearchMatch::jsonCodec() {
  static const auto codec = base::RecordCodec<SearchMatch>("SearchMatch")
                                .field("path", &SearchMatch::Path)
                                .field("line", &SearchMatch::Line)
                                .field("snippet", &SearchMatch::Snippet)
                                .field("selectable", &SearchMatch::Selectable);
  return codec;
}

const base::RecordCodec<SearchResult>& SearchResult::jsonCodec() {
  static const auto codec = base::RecordCodec<SearchResult>("SearchResult")
                                .field("matches", &SearchResult::Matches)
                                .field("limited", &SearchResult::Limited);
  return codec;
}

base::Result<SearchResult> Search(const base::Context& ctx, const platform::RootDir& root,
                                  std::string_view query, const ScanOptions& options) {
  std::string_view q = base::trimSpace(query);
  if (q.empty() || q.size() > kMaxQueryBytes || !validContent(q) ||
      q.find_first_of("\r\n\t") != std::string_view::npos) {
    return base::fail(std::string(kBadQuery));
  }
  TextSearch search(lowerText(q));
  bool limited = VARNU_TRY(scanInOrder<Matches>(
      ctx, root, {}, options,
      [&](const base::Context& c, const scannedFile& f, searchScratch& scratch) {
        return search.look(c, f, scratch);
      },
      [&](const base::Context&, std::string_view, Matches found) {
        return search.take(std::move(found));
      }));
  SearchResult out;
  out.Matches = search.result();
  out.Limited = limited;
  return out;
}

}  // namespace varnu::project
