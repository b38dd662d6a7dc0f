/*
 * Gathers the AGENTS.md files that govern a set of paths and checks such a set against the limits.
 * RepositoryGuidance collects candidates from the parent folders of each target, sorts them, reads
 * those that exist and hands the result to ValidateRepositoryGuidance, which judges count and
 * total size. A refused target, or a read error other than a missing file, fails the whole call.
 */
#include "project/selection/instructions.h"

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "base/unicode.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"

namespace varnu::project {

namespace {

constexpr std::string_view kInstructionFile = "AGENTS.md";

size_t slashes(const std::string& path) { return std::count(path.begin(), path.end(), '/'); }

}  // namespace

base::Result<std::vector<wire::Source>> RepositoryGuidance(
    const platform::RootDir& root, const std::vector<std::string>& selectionArguments,
    const std::vector<std::string>& newPaths) {
  if (selectionArguments.size() > kMaxSelectedFiles) {
    return base::fail("select at most eight files");
  }
  VARNU_CHECK(ValidateNewPaths(newPaths));

  // The root's file is seeded here because the loop below stops once no slash is left and so never
  // produces it.
  std::vector<std::string> candidates{std::string(kInstructionFile)};
  std::set<std::string> keys{lowerPath(kInstructionFile)};
  std::vector<std::string> targets = selectionArguments;
  targets.insert(targets.end(), newPaths.begin(), newPaths.end());
  for (const auto& target : targets) {
    fileSelection sel = VARNU_TRY(parseSelection(target));
    if (!ApprovedPath(sel.path)) {
      return base::fail("cannot use repository instructions for " + base::quote(sel.path));
    }
    std::string_view dir = sel.path;
    // Walks up one folder at a time: src/ui/a.cpp adds src/ui/AGENTS.md, then src/AGENTS.md.
    for (size_t slash = dir.rfind('/'); slash != std::string_view::npos;
         slash = dir.rfind('/')) {
      dir = dir.substr(0, slash);
      std::string candidate = std::string(dir) + "/" + std::string(kInstructionFile);
      // Keys are lower-cased, so folders that differ only in letter case yield one candidate, in
      // the spelling met first.
      if (keys.insert(lowerPath(candidate)).second) candidates.push_back(std::move(candidate));
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
    size_t sa = slashes(a), sb = slashes(b);
    return sa != sb ? sa < sb : a < b;
  });

  std::vector<wire::Source> files;
  for (const auto& candidate : candidates) {
    auto snap = readSource(root, candidate, kGuidanceBytes);
    if (!snap) {
      if (base::errorIs(snap.error(), base::ErrorKind::kNotFound)) continue;
      return base::fail(std::move(snap).error());
    }
    // Blank files are dropped before validation and so do not use up the file limit.
    if (base::trimSpace(snap->Content).empty()) continue;
    wire::Source file;
    file.Path = candidate;
    file.Content = std::move(snap->Content);
    files.push_back(std::move(file));
  }
  VARNU_CHECK(ValidateRepositoryGuidance(files));
  return files;
}

base::Status ValidateRepositoryGuidance(const std::vector<wire::Source>& files) {
  if (files.size() > kMaxGuidanceFiles) return base::fail("use at most eight AGENTS.md files");
  std::set<std::string> seen;
  size_t total = 0;
  for (const auto& file : files) {
    std::string_view path = file.Path;
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ApprovedPath(path) || last != kInstructionFile || file.HasRange() ||
        !seen.insert(lowerPath(path)).second || !validContent(file.Content)) {
      return base::fail("provide unique AGENTS.md text files with project-relative paths");
    }
    total += file.Content.size();
  }
  // The limit applies to the sum: two files of 2,500 bytes each are refused here at 5,000.
  if (total > kGuidanceBytes) {
    return base::fail("AGENTS.md files may contain up to 4,000 UTF-8 bytes in total");
  }
  return {};
}

}  // namespace varnu::project
