/*
 * Extends the best ranked ranges with the places where the names they import are declared.
 * expandContextImports seeds a list with the head of the ranking, then calls
 * contextImports::related on the first entries and on what those calls add, level by level, before
 * appending the remaining ranked files. related pairs the imports of a file with the names used in
 * the range, and follow turns such a pair into candidate paths and looks for a declaration there.
 * File access goes through read, whose cache and read budget are shared by the whole expansion.
 * inResult must be kept current by the caller, because follow uses it to skip files already
 * listed.
 */
#include "project/search/import_following.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "project/search/text.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"

namespace varnu::project {

namespace {

constexpr int64_t kDeclarationContext = 6;

const RE2& identifierPattern() {
  static const RE2 re(R"([A-Za-z_$][A-Za-z0-9_$]*)");
  return re;
}

// Matches do not overlap, so a chain such as a.b.c yields the pair a, b and nothing for c.
const RE2& qualifiedUsePattern() {
  static const RE2 re(R"(([A-Za-z_$][A-Za-z0-9_$]*)[ \t]*\.[ \t]*([A-Za-z_$][A-Za-z0-9_$]*))");
  return re;
}

// Calls fn(groups) for each non-overlapping match in order.
template <class F>
void forEachMatch(const RE2& re, std::string_view text, F&& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<size_t>(n));
  size_t pos = 0;
  while (pos <= text.size() && re.Match(text, pos, text.size(), RE2::UNANCHORED, g.data(), n)) {
    fn(g);
    // Moves on by at least one byte, since an empty match would otherwise be found at the same
    // place forever.
    pos = static_cast<size_t>(g[0].data() - text.data()) + std::max<size_t>(g[0].size(), 1);
  }
}

// Line `line` (1-based) of `text` without its line end.
std::string_view lineAt(std::string_view text, int64_t line) {
  size_t start = 0;
  for (int64_t k = 1; k < line; ++k) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t nl = text.find('\n', start);
  return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

// The first `limit` code points of `text`, followed by "…" when it is longer.
std::string cutSnippet(std::string_view text, size_t limit) {
  size_t i = 0;
  // Steps by decoded width so that the cut falls between code points and not inside a multi-byte
  // one.
  for (size_t count = 0; count < limit && i < text.size(); ++count) {
    i += static_cast<size_t>(base::decodeRune(text.substr(i)).width);
  }
  if (i >= text.size()) return std::string(text);
  return std::string(text.substr(0, i)) + "\u2026";
}

}  // namespace

contextImports::contextImports(const base::Context& ctx, const platform::RootDir& root,
                               const std::map<std::string, std::string>& scanned)
    : ctx_(ctx), root_(root), scanned_(scanned) {}

// The returned reference stays valid while further files are read, because std::map does not move
// its entries on insertion. Lookups use the lower-cased path, while the file is opened under the
// path as scanned.
const Snapshot& contextImports::read(std::string_view path) {
  std::string key = lowerText(path);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  auto listed = scanned_.find(key);
  // This test comes after the cache lookup, so files already read stay available once the budget
  // or the time is used up. A refusal is not cached.
  if (listed == scanned_.end() || ctx_.done() || reads_ >= kMaxImportReads) return empty_;
  ++reads_;
  auto file = readSource(root_, listed->second, kImportReadLimit);
  Snapshot entry;
  if (file) {
    entry = std::move(*file);
  } else {
    // A failed read is cached with empty content, so it costs one read of the budget and is not
    // tried again.
    entry.Path = listed->second;
  }
  return cache_.emplace(std::move(key), std::move(entry)).first->second;
}

std::vector<ContextMatch> contextImports::related(const ContextMatch& range) {
  const std::string& path = range.Match.Path;
  const std::string_view extension = pathExtension(path);
  if (languageOf(extension) == importLanguage::kNone) return {};
  const Snapshot& file = read(path);
  auto cut = file.excerpt(range.StartLine, range.EndLine);
  if (!cut) return {};
  // Imports are taken from the whole file, because the range may start well below them.
  const std::vector<codeImport> imports = readImports(extension, file.Content);
  if (imports.empty()) return {};

  // The import statements themselves are not uses of their names.
  std::string text = cut->Content;
  for (const codeImport& s : imports) {
    // Clears the overlap of the statement and the range. With a range at bytes 100 to 300 and an
    // import at 80 to 120, the first 20 bytes of text become NUL, which no identifier pattern
    // matches, and the other offsets stay as they were.
    for (size_t i = std::max(s.start, cut->start); i < std::min(s.end, cut->end); ++i) {
      text[i - cut->start] = '\0';
    }
  }
  std::set<std::string, std::less<>> identifiers;
  forEachMatch(identifierPattern(), text, [&](const auto& g) { identifiers.emplace(g[0]); });
  std::vector<std::pair<std::string, std::string>> uses;  // qualifier, member
  forEachMatch(qualifiedUsePattern(), text, [&](const auto& g) {
    uses.emplace_back(std::string(g[1]), std::string(g[2]));
  });

  std::vector<ContextMatch> out;
  int attempts = 0;
  for (const codeImport& s : imports) {
    for (const importBinding& b : s.bindings) {
      std::vector<std::string_view> names;
      // A binding with a symbol needs its local name somewhere in the range. One without a symbol
      // stands for a whole module, so the members used behind its local name are looked up
      // instead.
      if (!b.symbol.empty()) {
        if (identifiers.count(b.local)) names.push_back(b.symbol);
      } else {
        for (const auto& [qualifier, member] : uses) {
          if (qualifier == b.local) names.push_back(member);
        }
      }
      for (std::string_view name : names) {
        // Failed lookups count as attempts too, as do repeated uses of the same member.
        if (attempts >= kMaxFollowAttempts || ctx_.done()) return out;
        std::optional<ContextMatch> found = follow(path, extension, b.module, name);
        // Keeps one range per file within this call; inResult cannot catch these repeats because
        // the caller updates it after related returns.
        if (found && std::none_of(out.begin(), out.end(), [&](const ContextMatch& m) {
              return SamePath(m.Match.Path, found->Match.Path);
            })) {
          out.push_back(std::move(*found));
          if (out.size() == kMaxRelatedRanges) return out;
        }
        ++attempts;
      }
    }
  }
  return out;
}

std::optional<ContextMatch> contextImports::follow(std::string_view importer,
                                                   std::string_view extension,
                                                   std::string_view module,
                                                   std::string_view name) {
  const std::string importerKey = lowerText(importer);
  for (const std::string& candidate : candidates(importer, extension, module)) {
    if (ctx_.done()) return std::nullopt;
    std::string key = lowerText(candidate);
    // Skips the importer itself as well as listed files, so an import cycle cannot bring a file
    // back.
    if (inResult.count(key) || key == importerKey) continue;
    const Snapshot& file = read(candidate);
    // Empty content also covers a path that was not scanned, a failed read and a spent budget.
    if (file.Content.empty()) continue;
    const int line = declarationLine(pathExtension(candidate), file.Content, name);
    if (line == 0) continue;
    auto cut = file.excerpt(std::max<int64_t>(line - kDeclarationContext, 1),
                            std::min<int64_t>(line + kDeclarationContext, lineCount(file.Content)));
    // Falls back to the declaration line alone when no excerpt is available for the wider window.
    if (!cut) cut = file.excerpt(line, line);
    if (!cut) continue;
    ContextMatch m;
    m.Match.Path = file.Path;
    m.Match.Line = line;
    m.Match.Snippet = cutSnippet(base::trimSpace(lineAt(file.Content, line)), kDeclarationSnippet);
    m.Match.Selectable = file.Content.size() <= kWholeFileLimit;
    m.StartLine = cut->StartLine;
    m.EndLine = cut->EndLine;
    m.Terms.emplace();
    m.ImportedBy = std::string(importer);
    m.Symbol = std::string(name);
    return m;
  }
  return std::nullopt;
}

std::vector<std::string> contextImports::candidates(std::string_view importer,
                                                    std::string_view extension,
                                                    std::string_view module) {
  switch (languageOf(extension)) {
    case importLanguage::kGo:
      // The module path is worked out once per expansion, and an empty result is remembered as
      // well. Unless it is cached already, go.mod takes one read from the budget.
      if (!modulePath_) modulePath_ = goModulePath(read("go.mod").Content);
      return goCandidates(*modulePath_, module, scanned_);
    case importLanguage::kPython:
      return pythonCandidates(importer, module);
    default:
      return scriptCandidates(importer, module);
  }
}

std::vector<ContextMatch> expandContextImports(const base::Context& ctx,
                                               const platform::RootDir& root,
                                               const std::vector<rankedContext>& ranked,
                                               const std::map<std::string, std::string>& scanned) {
  contextImports state(ctx.withTimeout(kImportFollowingTime), root, scanned);
  std::vector<ContextMatch> out;
  auto add = [&](const ContextMatch& m) {
    // Tested before the insertion, so that a range turned away for lack of room does not mark its
    // path as listed.
    if (out.size() >= kMaxContextRanges) return false;
    if (!state.inResult.insert(lowerText(m.Match.Path)).second) return false;
    out.push_back(m);
    return true;
  };

  const size_t n = ranked.size();
  const size_t seeds = std::min<size_t>(n, 2);
  size_t head = seeds;
  while (head < n && ranked[head].explicitPath) ++head;
  for (size_t i = 0; i < head; ++i) add(ranked[i].match);

  // At most the first two entries are followed; the explicitly named files after them are listed
  // but are not starting points.
  std::vector<ContextMatch> level(out.begin(), out.begin() + std::min(seeds, out.size()));
  for (int depth = 0; depth < kImportLevels && !level.empty() && out.size() < kMaxContextRanges;
       ++depth) {
    std::vector<ContextMatch> next;
    for (const ContextMatch& seed : level) {
      for (const ContextMatch& r : state.related(seed)) {
        // A range that add turned down is not followed further.
        if (add(r)) next.push_back(r);
      }
    }
    level = std::move(next);
  }

  // Runs even after the time limit. With A and B as seeds, C imported by A, and D and C next in
  // the ranking, the list becomes A, B, C, D: C keeps its place and its imported range, and its
  // ranked range is dropped.
  for (size_t i = head; i < n; ++i) add(ranked[i].match);
  return out;
}

}  // namespace varnu::project
