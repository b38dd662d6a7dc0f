#include "project/search/context_ranking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "base/unicode.h"
#include "project/search/code_words.h"
#include "project/search/import_following.h"
#include "project/search/scan_internal.h"
#include "project/search/term_filter.h"
#include "project/search/text.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

constexpr std::string_view kStopWords[] = {
    "a",      "an",    "do",    "in",    "is",     "it",     "of",    "on",    "or",
    "to",     "and",   "are",   "can",   "for",    "has",    "how",   "the",   "use",
    "was",    "you",   "code",  "does",  "file",   "find",   "from",  "have",  "help",
    "make",   "that",  "this",  "what",  "when",   "with",   "after", "where", "which",
    "would",  "before", "change", "please", "should", "update"};

bool isStopWord(std::string_view w) {
  for (std::string_view s : kStopWords) {
    if (s == w) return true;
  }
  return false;
}

bool isPathChar(char32_t r) {
  return r == '_' || r == '.' || r == '-' || r == '/' || isCodeLetterOrDigit(r);
}

// Maximal runs of characters for which `keep` holds.
template <class Keep, class F>
void forEachRun(std::string_view text, Keep keep, F&& fn) {
  size_t start = std::string_view::npos;
  size_t i = 0;
  while (i < text.size()) {
    base::DecodedRune d = base::decodeRune(text.substr(i));
    if (keep(d.rune)) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      fn(text.substr(start, i - start));
      start = std::string_view::npos;
    }
    i += static_cast<size_t>(d.width);
  }
  if (start != std::string_view::npos) fn(text.substr(start));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = text.find(from, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(to);
    pos = at + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

bool isBlank(std::string_view line) { return base::trimSpace(line).empty(); }

bool allAscii(const contextTerms& terms) {
  for (const auto& w : terms.words) {
    if (!isAscii(w)) return false;
  }
  for (const auto& [name, weight] : terms.names) {
    if (!isAscii(name)) return false;
  }
  return true;
}

std::shared_ptr<const termFilter> makeTermFilter(const contextTerms& terms) {
  std::vector<std::string> all(terms.words.begin(), terms.words.end());
  for (const auto& [name, weight] : terms.names) all.push_back(name);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return std::make_shared<const termFilter>(all);
}

}  // namespace

const base::RecordCodec<ContextMatch>& ContextMatch::jsonCodec() {
  static const auto codec = base::RecordCodec<ContextMatch>("ContextMatch")
                                .embed(&ContextMatch::Match)
                                .field("startLine", &ContextMatch::StartLine)
                                .field("endLine", &ContextMatch::EndLine)
                                .field("terms", &ContextMatch::Terms)
                                .field("importedBy", &ContextMatch::ImportedBy, base::kOmitEmpty)
                                .field("symbol", &ContextMatch::Symbol, base::kOmitEmpty)
                                .field("change", &ContextMatch::Change, base::kOmitEmpty);
  return codec;
}

const base::RecordCodec<ContextResult>& ContextResult::jsonCodec() {
  static const auto codec = base::RecordCodec<ContextResult>("ContextResult")
                                .field("matches", &ContextResult::Matches)
                                .field("limited", &ContextResult::Limited)
                                .field("queries", &ContextResult::Queries, base::kOmitEmpty);
  return codec;
}

namespace {

// Path terms: tokens that look like paths (a slash, or an extension) and are
// approved. Each is replaced in `work` by its stem, so that its folder names
// and extension do not become words while its file name still does.
void takePathTerms(std::string& work, contextTerms& terms) {
  std::vector<std::string> tokens;
  forEachRun(work, isPathChar, [&](std::string_view t) { tokens.emplace_back(t); });
  for (const std::string& found : tokens) {
    std::string_view t = found;
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.substr(0, 2) == "./") t.remove_prefix(2);
    size_t slash = t.rfind('/');
    std::string_view last = slash == std::string_view::npos ? t : t.substr(slash + 1);
    size_t dot = last.rfind('.');
    bool extension = dot != std::string_view::npos && dot + 1 < last.size();
    if ((t.find('/') == std::string_view::npos && !extension) || !ApprovedPath(t)) continue;
    terms.paths[lowerText(t)] = std::string(t);
    std::string_view stem = dot == std::string_view::npos ? last : last.substr(0, dot);
    replaceAll(work, found, " " + std::string(stem) + " ");
  }
}

// Words: the distinct code words of two code points or more that are not stop
// words, each with its bit, up to kMaxContextWords.
void takeWordTerms(std::string_view work, contextTerms& terms) {
  forEachCodeWord(work, [&](std::string_view w) {
    if (base::codePointCount(w) < 2 || terms.masks.count(w) || isStopWord(w)) return;
    if (terms.words.size() >= kMaxContextWords) {
      terms.limited = true;
      return;
    }
    terms.masks.emplace(std::string(w), uint64_t{1} << terms.words.size());
    terms.words.emplace_back(w);
  });
}

// Names: identifiers the task quotes weigh the most; compound identifiers
// (more than one code word) weigh less.
void takeNameTerms(const std::string& work, contextTerms& terms) {
  std::vector<std::string> identifiers;
  forEachIdentifier(work, [&](std::string_view t) {
    if (base::codePointCount(t) >= 2) identifiers.emplace_back(t);
  });
  for (const std::string& token : identifiers) {
    std::string key = lowerText(token);
    bool quoted = false;
    for (char q : {'\'', '"', '`'}) {
      quoted = quoted || work.find(q + token + q) != std::string::npos;
    }
    if (quoted) {
      terms.names[key] = kQuotedNameWeight;
      continue;
    }
    int count = 0;
    forEachCodeWord(token, [&](std::string_view) { ++count; });
    if (count > 1 && !terms.names.count(key)) terms.names[key] = kCompoundNameWeight;
  }
}

}  // namespace

contextTerms parseContextTerms(std::string_view task) {
  contextTerms terms;
  std::string work(task);
  std::replace(work.begin(), work.end(), '\\', '/');
  // Paths go first: the words and names are read from what they leave.
  takePathTerms(work, terms);
  takeWordTerms(work, terms);
  takeNameTerms(work, terms);
  // Made once here, the filter is shared read-only by the scan's threads.
  if (allAscii(terms)) terms.filter = makeTermFilter(terms);
  return terms;
}

uint64_t contextTerms::mask(std::string_view text) const {
  codeWordScratch scratch;
  return mask(text, scratch);
}

uint64_t contextTerms::mask(std::string_view text, codeWordScratch& scratch) const {
  uint64_t m = 0;
  if (masks.empty()) return 0;
  forEachCodeWord(text, scratch, [&](std::string_view w) {
    if (auto it = masks.find(w); it != masks.end()) m |= it->second;
  });
  return m;
}

int contextTerms::nameScore(std::string_view text) const {
  std::string lowered;
  return nameScore(text, lowered);
}

int contextTerms::nameScore(std::string_view text, std::string& lowered) const {
  if (names.empty()) return 0;
  int best = 0;
  forEachIdentifier(text, [&](std::string_view t) {
    lowerTextInto(t, lowered);
    if (auto it = names.find(lowered); it != names.end()) best = std::max(best, it->second);
  });
  return best;
}

namespace {

// The lines of one file as ranking sees them, in the scratch of a scan thread.
struct rankedLines {
  std::string_view text;
  searchScratch& s;

  size_t count() const { return s.lineStarts.size() - 1; }
  std::string_view line(size_t k) const {
    return text.substr(s.lineStarts[k], s.lineStarts[k + 1] - s.lineStarts[k]);
  }
  // Short enough for a range, and not blank.
  bool usable(size_t k) const {
    return s.lineStarts[k + 1] - s.lineStarts[k] <= kMaxRangeBytes && !isBlank(line(k));
  }
};

// Gives every marked, usable line its word mask and name score (halved in a
// comment line). False when the context ended first.
bool scoreLines(const base::Context& ctx, const contextTerms& terms, const rankedLines& lines) {
  searchScratch& s = lines.s;
  for (size_t k = 0; k < lines.count(); ++k) {
    if (k % kLinesPerContextCheck == 0 && ctx.done()) return false;
    if (!s.marked[k] || !lines.usable(k)) continue;
    std::string_view trimmed = base::trimSpace(lines.line(k));
    s.lineMasks[k] = terms.mask(lines.line(k), s.words);
    int score = terms.nameScore(trimmed, s.loweredToken);
    if (trimmed.starts_with("#") || trimmed.starts_with("//")) score /= 2;
    s.lineNames[k] = score;
  }
  return true;
}

struct anchorChoice {
  bool found = false;
  int score = 0;
  int nameScore = 0;
  uint64_t covered = 0;  // the bits of the path and of the window's words
  size_t line = 0;
};

// The best anchor line: each line with a word or a name (and `first`, the
// first usable line when the path ranks the file) scored with its window;
// names first, then the score, earlier lines winning ties.
anchorChoice chooseAnchor(const base::Context& ctx, const rankedLines& lines, uint64_t pathBits,
                          int explicitPath, size_t first) {
  const searchScratch& s = lines.s;
  anchorChoice best;
  for (size_t l = 0; l < lines.count(); ++l) {
    if (l % kLinesPerContextCheck == 0 && ctx.done()) break;
    if (s.lineMasks[l] == 0 && s.lineNames[l] == 0 && l != first) continue;
    const lineWindow window = contextWindow(s.lineStarts, l);
    uint64_t W = 0;
    for (size_t k = window.start; k < window.end; ++k) W |= s.lineMasks[k];
    const uint64_t U = pathBits | W;
    const int score = 12 * std::popcount(U) + 5 * std::popcount(W) +
                      4 * std::popcount(pathBits) + std::popcount(s.lineMasks[l]) +
                      s.lineNames[l] + explicitPath;
    // The best starts at name score 0 and score 0.
    const int nameScoreL = s.lineNames[l];
    if (!(nameScoreL > best.nameScore || (nameScoreL == best.nameScore && score > best.score))) {
      continue;
    }
    best = anchorChoice{true, score, nameScoreL, U, l};
  }
  return best;
}

}  // namespace

rankedContext contextTerms::rankFile(const base::Context& ctx, std::string_view path,
                                     std::string_view text) const {
  return rankFile(ctx, path, text, checkText(text).foldsToAscii);
}

rankedContext contextTerms::rankFile(const base::Context& ctx, std::string_view path,
                                     std::string_view text, bool foldsToAscii) const {
  searchScratch scratch;
  return rankFile(ctx, path, text, foldsToAscii, scratch);
}

rankedContext contextTerms::rankFile(const base::Context& ctx, std::string_view path,
                                     std::string_view text, bool foldsToAscii,
                                     searchScratch& s) const {
  const uint64_t P = mask(path, s.words);
  const int E = paths.count(lowerText(path)) ? 1 : 0;

  // With ASCII terms and a text whose lower-case ASCII comes only from ASCII,
  // a line without any term as a substring has no word and no name, so only
  // lines with an occurrence are tokenised, and a file without any that is
  // not ranked by its path is done at once.
  bool asciiTerms = !foldsToAscii && allAscii(*this);
  size_t firstHit = std::string_view::npos;
  // parseContextTerms makes the filter; terms put together otherwise get one
  // for the call.
  std::shared_ptr<const termFilter> finder;
  if (asciiTerms) {
    finder = filter ? filter : makeTermFilter(*this);
    firstHit = finder->find(text, 0);
    if (firstHit == std::string_view::npos && P == 0 && E == 0) return {};
  }

  lineStarts(text, s.lineStarts);
  const rankedLines lines{text, s};
  const size_t n = lines.count();
  s.lineMasks.assign(n, 0);
  s.lineNames.assign(n, 0);
  s.marked.assign(n, asciiTerms ? 0 : 1);
  if (asciiTerms) finder->markLines(text, firstHit, s.lineStarts, s.marked);

  if (!scoreLines(ctx, *this, lines)) return {};
  size_t first = n;
  if (P != 0 || E == 1) {
    for (size_t k = 0; k < n; ++k) {
      if (lines.usable(k)) {
        first = k;
        break;
      }
    }
  }
  const anchorChoice anchor = chooseAnchor(ctx, lines, P, E, first);
  if (!anchor.found) return {};

  rankedContext best;
  best.score = anchor.score;
  best.nameScore = anchor.nameScore;
  std::vector<std::string> terms;
  for (const auto& w : words) {
    if (anchor.covered & masks.at(w)) terms.push_back(w);
  }
  lowerTextInto(base::trimSpace(lines.line(anchor.line)), s.loweredLine);
  size_t at = 0;
  for (const auto& t : terms) {
    size_t pos = s.loweredLine.find(t);
    if (pos != std::string::npos) {
      at = codePointsBefore(s.loweredLine, pos);
      break;
    }
  }
  best.match = contextRange(path, text, s.lineStarts, anchor.line, at);
  best.match.Terms = std::move(terms);
  best.explicitPath = E == 1;
  return best;
}

ContextMatch contextRange(std::string_view path, std::string_view text,
                          const std::vector<uint32_t>& starts, size_t anchor, size_t matchAt) {
  ContextMatch m;
  const lineWindow window = contextWindow(starts, anchor);
  const std::string_view anchorLine =
      text.substr(starts[anchor], starts[anchor + 1] - starts[anchor]);
  m.Match.Path = std::string(path);
  m.Match.Line = static_cast<int64_t>(anchor) + 1;
  m.Match.Snippet = centredSnippet(base::trimSpace(anchorLine), matchAt);
  m.Match.Selectable = text.size() <= kWholeFileLimit;
  m.StartLine = static_cast<int64_t>(window.start) + 1;
  m.EndLine = static_cast<int64_t>(window.end);
  return m;
}

base::Result<ContextResult> SuggestContext(const base::Context& ctx,
                                           const platform::RootDir& root, std::string_view task,
                                           const ScanOptions& options) {
  std::string_view t = base::trimSpace(task);
  if (t.empty() || t.size() > kMaxTaskBytes || !validContent(t)) {
    return base::fail(std::string(kBadTask));
  }
  const contextTerms terms = parseContextTerms(t);
  if (terms.words.empty() && terms.names.empty() && terms.paths.empty()) {
    return base::fail(std::string(kNoCodeTerm));
  }
  std::vector<rankedContext> kept;
  std::map<std::string, std::string> scanned;
  struct Ranked {
    bool text = false;  // readable and not empty: the file is recorded
    rankedContext ranking;
  };
  bool limited = VARNU_TRY(scanInOrder<Ranked>(
      ctx, root, terms.paths, options,
      [&](const base::Context& c, const scannedFile& f, searchScratch& scratch) {
        Ranked r;
        if (!f.readable || f.text.empty()) return r;
        r.text = true;
        r.ranking = terms.rankFile(c, f.path, f.text, f.foldsToAscii, scratch);
        return r;
      },
      [&](const base::Context& c, std::string_view path, Ranked r) {
        if (r.text) {
          scanned[lowerText(path)] = std::string(path);
          if (r.ranking.score > 0) kept.push_back(std::move(r.ranking));
        }
        return !c.done();
      }));
  std::stable_sort(kept.begin(), kept.end(), [](const rankedContext& a, const rankedContext& b) {
    if (a.explicitPath != b.explicitPath) return a.explicitPath;
    if (a.score != b.score) return a.score > b.score;
    return a.match.Match.Path < b.match.Match.Path;
  });
  if (kept.size() > kMaxContextRanges) kept.resize(kMaxContextRanges);
  std::vector<ContextMatch> list = expandContextImports(ctx, root, kept, scanned);
  VARNU_CHECK(ctx.check());
  ContextResult out;
  out.Matches = std::move(list);
  out.Limited = limited || terms.limited;
  return out;
}

}  // namespace varnu::project
