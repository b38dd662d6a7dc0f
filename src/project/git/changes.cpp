/*
 * Asks Git which project files differ from the last commit and turns its NUL-separated output into
 * project-relative paths. Changed gives a filtered list from one status command. localGitChanges
 * merges several listings into a scope, whose head and prefix committedEntries then uses to find
 * the blobs of given paths, so the scope must be filled first. In all three, a path outside the
 * project folder's prefix is dropped.
 */
#include "project/git/changes.h"

#include <algorithm>
#include <string_view>

#include "base/unicode.h"
#include "project/git_runner/git_output.h"
#include "project/search/scan.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

// The pieces of NUL-separated output; a final empty piece is dropped.
std::vector<std::string_view> splitNul(std::string_view all) {
  // The pieces are views into `all`, so callers keep Git's output in a named string while they
  // loop over them.
  std::vector<std::string_view> pieces;
  while (!all.empty()) {
    size_t nul = all.find('\0');
    pieces.push_back(all.substr(0, nul));
    if (nul == std::string_view::npos) break;
    all.remove_prefix(nul + 1);
  }
  return pieces;
}

// `path` changes only on success, and an empty prefix matches every path.
bool stripPrefix(std::string_view& path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return false;
  path.remove_prefix(prefix.size());
  return true;
}

// The prefix, or `message` when Git cannot tell it; the caller's end wins.
base::Result<std::string> prefixOr(const base::Context& ctx, const platform::RootDir& root,
                                   std::string_view message) {
  auto prefix = gitPrefix(ctx, root);
  if (prefix) return prefix;
  VARNU_CHECK(ctx.check());
  return base::fail(std::string(message));
}

}  // namespace

base::Result<std::string> gitPrefix(const base::Context& ctx, const platform::RootDir& root) {
  std::string prefix = VARNU_TRY(gitOutput(ctx, root, {"rev-parse", "--show-prefix"}));
  // Just one line ending is removed, LF first and then a CR before it. At the top of the work tree
  // Git prints an empty line, which gives "".
  if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  if (!prefix.empty() && prefix.back() == '\r') prefix.pop_back();
  return prefix;
}

base::Result<std::vector<std::string>> Changed(const base::Context& ctx,
                                               const platform::RootDir& root) {
  const std::string prefix = VARNU_TRY(prefixOr(ctx, root, kChangedNeedsGit));
  // With rename detection on, -z output adds the old path as a piece of its own, which the loop
  // below would misread as a record; --no-renames keeps one path per record.
  const std::string status =
      VARNU_TRY(gitOutput(ctx, root,
                          {"status", "--porcelain=v1", "-z", "--untracked-files=all",
                           "--no-renames", "--ignore-submodules=all", "--", "."}));
  std::vector<std::string> out;
  for (std::string_view record : splitNul(status)) {
    // "XY PATH": two status letters, a blank, the path.
    if (record.size() <= 3 || record[2] != ' ') continue;
    // With prefix "src/", the record " M src/a.cpp" gives "a.cpp".
    std::string_view path = record.substr(3);
    if (!stripPrefix(path, prefix) || !ApprovedPath(path)) continue;
    // Deleted files end here, since they have no status, as do folders, links and files above the
    // size limit.
    auto info = root.status(path);
    if (!info || info->type != platform::EntryType::kRegular ||
        static_cast<uint64_t>(info->size) > kWholeFileLimit) {
      continue;
    }
    out.emplace_back(path);
  }
  return out;
}

base::Result<gitChangeScope> localGitChanges(const base::Context& ctx,
                                             const platform::RootDir& root) {
  gitChangeScope scope;
  scope.prefix = VARNU_TRY(prefixOr(ctx, root, kChangeSetNeedsGit));
  // Failure is no error here: before the first commit HEAD names nothing, `head` stays empty and
  // the other set of listings is used.
  if (auto head = gitOutput(ctx, root, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"})) {
    scope.head = std::string(base::trimSpace(*head));
  }

  // ls-files prints paths relative to the current folder unless told otherwise; --full-name makes
  // them start at the top like those of the diff commands, so one prefix rule fits all listings.
  std::vector<std::vector<std::string>> listings = {
      {"ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", "."}};
  if (!scope.head.empty()) {
    // This compares HEAD with the index, and the next listing compares the index with the working
    // files. Both are needed, as a file may be staged, edited only on disk, or both.
    listings.push_back({"diff-index", "--cached", "--name-only", "-z", "--no-renames",
                        "--no-ext-diff", "--no-textconv", "--ignore-submodules=all", scope.head,
                        "--", "."});
    listings.push_back({"diff-files", "--name-only", "-z", "--no-renames", "--no-ext-diff",
                        "--no-textconv", "--ignore-submodules=all", "--", "."});
  } else {
    // Without a commit to compare with, every file in the index counts as changed.
    listings.push_back({"ls-files", "--cached", "--full-name", "-z", "--", "."});
  }

  // Lower-cased path -> the latest spelling seen.
  std::map<std::string, std::string> found;
  for (const auto& args : listings) {
    const std::string listed = VARNU_TRY(gitOutput(ctx, root, args));
    for (std::string_view path : splitNul(listed)) {
      if (!stripPrefix(path, scope.prefix) || !searchPath(path)) continue;
      // Later listings overwrite earlier ones, so their order decides which spelling remains when
      // two differ only in case.
      found[lowerPath(path)] = std::string(path);
    }
  }
  for (auto& [key, path] : found) scope.paths.push_back(std::move(path));
  // The map is ordered by lower-cased path, which is not byte order: it gives "a", "B", where the
  // sort gives "B", "a".
  std::sort(scope.paths.begin(), scope.paths.end());
  return scope;
}

base::Result<committedEntryMap> gitChangeScope::committedEntries(
    const base::Context& ctx, const platform::RootDir& root,
    const std::vector<std::string>& paths) const {
  committedEntryMap entries;
  // No paths must mean no entries: ls-tree without a path argument would list the whole commit.
  if (head.empty() || paths.empty()) return entries;
  // --full-tree reads paths from the top of the work tree, which is why the prefix is put back on
  // each one. Because of -r, a path that is a folder in HEAD yields the files under it, not an
  // entry of its own.
  std::vector<std::string> args = {"--literal-pathspecs", "ls-tree", "-r", "-z",
                                   "--full-tree", head, "--"};
  for (const std::string& path : paths) args.push_back(prefix + path);
  const std::string listed = VARNU_TRY(gitOutput(ctx, root, args));
  for (std::string_view record : splitNul(listed)) {
    // "MODE TYPE ID<TAB>PATH"
    size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view description = record.substr(0, tab);
    std::string_view path = record.substr(tab + 1);
    if (!stripPrefix(path, prefix)) continue;
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
      size_t blank = description.find(' ', at);
      // For the last field `blank` is npos; the length is then huge and substr stops at the end of
      // the text.
      fields.push_back(description.substr(at, blank - at));
      if (blank == std::string_view::npos) break;
      at = blank + 1;
    }
    if (fields.size() != 3) continue;
    // A symbolic link is a blob too, so the type alone is not enough and the mode decides. Links
    // and submodules get "", which ChangedContext treats like a file without committed text.
    const bool file = fields[1] == "blob" && (fields[0] == "100644" || fields[0] == "100755");
    entries[std::string(path)] = file ? std::string(fields[2]) : std::string();
  }
  return entries;
}

}  // namespace varnu::project
