/*
 * Cuts line ranges out of a whole-file text, fits a range to an edited text, and checks sources
 * before they are sent. The cut keeps the full text and the byte offsets next to the selected
 * lines, and withCandidate relies on those offsets to find the selection again. For a range,
 * Content equals the bytes of whole from start up to end.
 */
#include "project/selection/snapshot.h"

#include <algorithm>

#include "base/quote.h"
#include "project/selection/paths.h"

namespace varnu::project {

base::Result<Snapshot> Snapshot::excerpt(int64_t startLine, int64_t endLine) const {
  auto missing = [&] {
    return base::fail(base::quote(Path) + " does not contain lines " +
                      std::to_string(startLine) + "\u2013" + std::to_string(endLine));
  };
  if (startLine < 1 || endLine < startLine) return missing();
  std::string_view text = Content;
  size_t offset = 0;
  size_t begin = 0;
  for (int64_t line = 1; offset < text.size(); ++line) {
    size_t newline = text.find('\n', offset);
    size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    if (line == startLine) begin = offset;
    if (line == endLine) {
      Snapshot out;
      out.Path = Path;
      out.Content = std::string(text.substr(begin, next - begin));
      out.StartLine = startLine;
      out.EndLine = endLine;
      out.mode = mode;
      out.whole = Content;
      out.start = begin;
      out.end = next;
      VARNU_CHECK(ValidateSource(out.Path, out.Content, out.StartLine, out.EndLine));
      return out;
    }
    offset = next;
  }
  return missing();
}

Snapshot Snapshot::withCandidate(std::string candidate) const {
  Snapshot out = *this;
  if (!HasRange()) {
    out.Content = std::move(candidate);
    return out;
  }
  // Only the selection changed, so its end moves by the change in length. The
  // clamps keep a candidate that breaks that promise from cutting out of range.
  auto moved = static_cast<int64_t>(end) + static_cast<int64_t>(candidate.size()) -
               static_cast<int64_t>(whole.size());
  // With 100 bytes in whole, a selection at 20 to 30 and a candidate of 104 bytes, moved is 34 and
  // the new selection is 20 to 34.
  size_t newStart = std::min(start, candidate.size());
  size_t newEnd = static_cast<size_t>(
      std::clamp<int64_t>(moved, static_cast<int64_t>(newStart),
                          static_cast<int64_t>(candidate.size())));
  out.start = newStart;
  out.end = newEnd;
  out.Content = candidate.substr(newStart, newEnd - newStart);
  out.EndLine = StartLine + lineCount(out.Content) - 1;
  // The candidate is moved last because the lines above still read it.
  out.whole = std::move(candidate);
  return out;
}

base::Status ValidateSource(std::string_view path, std::string_view content,
                            int64_t startLine, int64_t endLine) {
  if (!ApprovedPath(path)) return base::fail("cannot share path " + base::quote(path));
  if (content.size() > kWholeFileLimit || !validContent(content)) {
    return base::fail(base::quote(path) + " must contain UTF-8 text and be at most " +
                      std::to_string(kWholeFileLimit) + " bytes");
  }
  if (startLine != 0 || endLine != 0) {
    if (startLine < 1 || endLine < startLine || endLine - startLine > kMaxSelectedLines - 1 ||
        lineCount(content) != endLine - startLine + 1 || content.size() > kRangeContentLimit) {
      return base::fail(base::quote(path) + " has invalid source line coordinates");
    }
  }
  return {};
}

}  // namespace varnu::project
