/*
 * Turns uncommitted changes into a few short line ranges of the current files. ChangedContext gets
 * the changed paths and their committed blobs from Git, gitLineChanges compares the two texts of
 * each file, and changedExcerpt cuts a range around each changed block. A file's first range goes
 * straight into the result; its later ones wait in `extra` and fill the places left after the walk
 * over the paths. Limited records that a cap, a shortened range or an unusable blob left something
 * out.
 */
#include "project/git/changed_lines.h"

#include <algorithm>

#include "base/sequence_matcher.h"
#include "base/unicode.h"
#include "project/git/changes.h"
#include "project/git_runner/git_output.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"

namespace varnu::project {

namespace {

constexpr size_t kSnippetCodePoints = 180;

// The first `count` code points of `s`.
std::string_view firstCodePoints(std::string_view s, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < s.size(); ++n) {
    at += static_cast<size_t>(base::decodeRune(s.substr(at)).width);
  }
  return s.substr(0, at);
}

// The limit counts code points, so a cut never splits a UTF-8 sequence. The ellipsis comes on top:
// a shortened snippet has 181 code points.
std::string snippetOf(std::string_view line) {
  std::string_view trimmed = base::trimSpace(line);
  if (base::codePointCount(trimmed) <= kSnippetCodePoints) return std::string(trimmed);
  return std::string(firstCodePoints(trimmed, kSnippetCodePoints)) + "\u2026";
}

// Line `index` (0-based) of `text`, without its line feed.
std::string_view lineAt(std::string_view text, int64_t index) {
  // An index past the last line gives an empty view, not an error.
  size_t at = 0;
  for (int64_t i = 0; i < index && at < text.size(); ++i) {
    size_t lf = text.find('\n', at);
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  std::string_view rest = text.substr(at);
  return rest.substr(0, rest.find('\n'));
}

}  // namespace

std::vector<std::string> gitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped, so a file that differs in line endings alone
    // shows no change. "a\r\nb" gives "a\n" and "b"; a lone CR stays in its line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    current += text[i];
    if (text[i] == '\n') lines.push_back(std::move(current)), current.clear();
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::vector<lineChange> gitLineChanges(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string> a = gitTextLines(oldText), b = gitTextLines(newText);
  // Equal lines at both ends are set aside first, which keeps the compared middle small. The
  // suffix loop stops at `p`, so no line is counted in both. With two equal lines cut down to one,
  // p is 1, ca 2 and cb 1: one removed line.
  size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  size_t ca = a.size(), cb = b.size();
  while (ca > p && cb > p && a[ca - 1] == b[cb - 1]) --ca, --cb;
  if (ca == p && cb == p) return {};

  const auto at = [](size_t line) { return static_cast<int64_t>(line); };
  std::vector<lineChange> out;
  // With one side empty there is nothing to match, and above the limit matching is skipped. Both
  // cases end in the single block below: a middle of 2001 by 2000 lines makes 4,002,000 pairs and
  // is reported whole.
  if (ca > p && cb > p &&
      static_cast<uint64_t>(ca - p) * static_cast<uint64_t>(cb - p) <= kMaxComparedLinePairs) {
    std::vector<std::string_view> am(a.begin() + at(p), a.begin() + at(ca));
    std::vector<std::string_view> bm(b.begin() + at(p), b.begin() + at(cb));
    base::SequenceMatcher matcher(am, bm, /*autojunk=*/false);
    for (const base::Opcode& op : matcher.opcodes()) {
      if (op.tag == base::OpTag::kEqual) continue;
      // The matcher counts from 0 within the middle and its ends are exclusive; adding `p` and 1
      // gives 1-based inclusive lines. With p = 10, j1 = 2 and j2 = 4 the block is 13..14; a
      // deletion at j1 = j2 = 2 gives 13..12.
      out.push_back({at(p + op.j1) + 1, at(p + op.j2), op.tag == base::OpTag::kDelete});
    }
    return out;
  }
  out.push_back({at(p) + 1, at(cb), cb == p});
  return out;
}

changedRange changedExcerpt(const lineChange& change, const Snapshot& current) {
  const int64_t count = lineCount(current.Content);
  // Lines removed at the end of the file put `start` one past the last line, so it is held to
  // `count`. In a file of 10 lines, start 11 gives anchor 10 and first 7.
  const int64_t anchor = std::min(change.start, count);
  int64_t first = std::max<int64_t>(anchor - kChangeContextLines, 1);
  const int64_t wantedEnd = change.removal ? anchor : change.end;
  int64_t last = std::min({wantedEnd + kChangeContextLines, count,
                           first + kMaxSelectedLines - 1});
  changedRange out;
  auto cut = current.excerpt(first, last);
  if (!cut) {
    // When the whole range cannot be cut, the anchor line alone is tried. The flag is set before
    // that, so it reaches the caller even without a match.
    out.limited = true;
    first = last = anchor;
    cut = current.excerpt(first, last);
    if (!cut) return out;
  }
  // Lost context does not count as a limit; only a range that ends before the change itself does.
  if (last < wantedEnd) out.limited = true;
  ContextMatch m;
  m.Match.Path = current.Path;
  m.Match.Line = anchor;
  m.Match.Snippet = snippetOf(lineAt(cut->Content, anchor - first));
  m.StartLine = first;
  m.EndLine = last;
  m.Change = std::string(change.removal ? kNearRemovedLines : kChangedLines);
  out.match = std::move(m);
  return out;
}

base::Result<ContextResult> ChangedContext(const base::Context& caller,
                                           const platform::RootDir& root) {
  // One deadline covers all Git commands and file reads of this call.
  const base::Context ctx = caller.withTimeout(kChangedLinesDeadline);
  ContextResult result;
  gitChangeScope scope = VARNU_TRY(localGitChanges(ctx, root));
  // The paths are in byte order, so the cut keeps the first 32 of that order.
  if (scope.paths.size() > kMaxChangedPaths) {
    scope.paths.resize(kMaxChangedPaths);
    result.Limited = true;
  }
  const committedEntryMap committed = VARNU_TRY(scope.committedEntries(ctx, root, scope.paths));

  std::vector<ContextMatch> extra;
  for (const std::string& path : scope.paths) {
    if (result.Matches.size() >= kMaxChangedRanges) {
      result.Limited = true;
      break;
    }
    VARNU_CHECK(ctx.check());
    auto current = readSource(root, path, kChangedFileLimit);
    // Deleted paths are listed too but have no current text to cut from; they are passed over
    // without setting Limited.
    if (!current || current->Content.empty()) continue;
    std::string committedText;
    // A path that HEAD lacks, or holds as something other than a file, keeps an empty committed
    // text. Its whole content is then one added block: 1..5 for five lines.
    if (auto entry = committed.find(path); entry != committed.end() && !entry->second.empty()) {
      auto blob = gitOutput(ctx, root, {"cat-file", "blob", entry->second});
      if (!blob || !validContent(*blob)) {
        result.Limited = true;
        continue;
      }
      committedText = std::move(*blob);
    }
    bool haveFirst = false;
    int64_t firstStart = 0, firstEnd = 0;
    for (const lineChange& change : gitLineChanges(committedText, current->Content)) {
      changedRange range = changedExcerpt(change, *current);
      result.Limited = result.Limited || range.limited;
      if (!range.match) continue;
      if (!haveFirst) {
        haveFirst = true;
        firstStart = range.match->StartLine;
        firstEnd = range.match->EndLine;
        result.Matches.push_back(std::move(*range.match));
        continue;
      }
      if (range.match->StartLine == firstStart && range.match->EndLine == firstEnd) continue;
      if (extra.size() >= kMaxChangedRanges) {
        result.Limited = true;
        // This ends only the current file's changes; later files can still add their first range.
        break;
      }
      extra.push_back(std::move(*range.match));
    }
  }
  for (ContextMatch& m : extra) {
    if (result.Matches.size() >= kMaxChangedRanges) {
      result.Limited = true;
      break;
    }
    result.Matches.push_back(std::move(m));
  }
  // A Git command stopped by the deadline is only noted as Limited above. This check returns the
  // error instead of a partial result.
  VARNU_CHECK(ctx.check());
  return result;
}

}  // namespace varnu::project
