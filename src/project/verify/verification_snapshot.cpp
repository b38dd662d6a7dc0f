/*
 * Builds the file trees that a test container runs on, from Git's list of tracked files and the
 * contents on disk. `snapshotVerificationPair` sets aside the paths a plan changes, copies the
 * other files into the workspace, clones that into the baseline if one is wanted, and then writes
 * the before and after versions over the two trees. A running byte total passes through these
 * steps to keep each tree within its limit. `checkTestReferences` works on a finished workspace
 * and confirms that selected files arrived with the expected text.
 */
#include "project/verify/verification_snapshot.h"

#include <algorithm>
#include <unordered_set>

#include "base/quote.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/tree.h"
#include "project/git_runner/git_output.h"
#include "project/selection/paths.h"
#include "project/selection/project_files.h"
#include "project/transaction/journal.h"

namespace varnu::project {

namespace {

// Files in the trees are readable by the container's unprivileged user and
// keep only their execute bits.
platform::FileMode treeFileMode(platform::FileMode source) { return 0644 | (source & 0111); }

// Creates the folders above `path` beneath `tree` (0755; existing ones are fine).
base::Status makeParents(const platform::RootDir& tree, std::string_view path) {
  // For "a/b/c.txt" this makes "a", then "a/b". The last component has no slash after it and is
  // left to the caller.
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    auto made = tree.mkdir(path.substr(0, slash), 0755);
    // A failed `mkdir` is fine when a folder is already there, as it is for the second file in it.
    // Otherwise the original `mkdir` error is returned, not the one from the status lookup.
    if (!made) {
      auto st = tree.status(path.substr(0, slash));
      if (!st || st->type != platform::EntryType::kDirectory) return made;
    }
  }
  return {};
}

base::Status writeTreeFile(const platform::RootDir& tree, std::string_view path,
                           std::string_view text, platform::FileMode mode,
                           platform::OpenMode how) {
  VARNU_CHECK(makeParents(tree, path));
  // The file starts as 0600 and gets its real mode from `writeSyncClose`. Syncing is off because
  // these trees are temporary and need not survive a crash.
  platform::UniqueFd file =
      VARNU_TRY(tree.open(path, how, 0600, platform::RootDir::kNoSymlinks));
  return platform::writeSyncClose(std::move(file), std::string(path), text,
                                  {.mode = mode, .sync = false});
}

// A tracked file is copied only when it is a regular file below plain
// folders; a missing one anywhere on the way is simply absent. The way is
// looked at from the root down, so no lookup ever passes through a link: one
// that leaves the project or dangles would fail the lookup itself.
base::Result<bool> plainTrackedFile(const platform::RootDir& root, std::string_view path) {
  // Has no end condition because the last round always returns. For "src/x.py" the first round
  // requires "src" to be a folder. In the second, `slash` is `npos`, so `substr` gives the whole
  // path, which must be a regular file.
  for (size_t slash = path.find('/');; slash = path.find('/', slash + 1)) {
    const bool self = slash == std::string_view::npos;
    auto st = root.status(path.substr(0, slash));
    if (!st) {
      // Just "not found" counts as absent. Other lookup errors stop the verification instead of
      // silently testing an incomplete tree.
      if (base::errorIs(st.error(), base::ErrorKind::kNotFound)) return false;
      return base::fail(std::move(st).error());
    }
    const platform::EntryType want =
        self ? platform::EntryType::kRegular : platform::EntryType::kDirectory;
    if (st->type != want) return false;
    if (self) return true;
  }
}

// The prefix of the project root inside its repository ("" at the top,
// else ending in "/").
base::Result<std::string> repositoryPrefix(const base::Context& ctx,
                                           const platform::RootDir& root) {
  auto out = gitOutput(ctx, root, {"rev-parse", "--show-prefix"});
  if (!out) {
    return base::fail(
        base::contextErrorOr(ctx, "verification requires a Git working tree and Git on PATH"));
  }
  std::string prefix = std::move(*out);
  // Removes one line ending and nothing else, since a general trim could damage a folder name that
  // has spaces in it.
  if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  if (!prefix.empty() && prefix.back() == '\r') prefix.pop_back();
  return prefix;
}

}  // namespace

base::Result<int64_t> copyTrackedFile(const platform::RootDir& root,
                                      const std::string& destination, std::string_view path,
                                      int64_t limit) {
  if (!VARNU_TRY(plainTrackedFile(root, path))) return 0;
  // `plainTrackedFile` has just seen a regular file, so a failed open or another type now means
  // the path was altered in between.
  auto changed = [&] {
    return base::fail(base::quote(path) + " changed while preparing verification");
  };
  auto opened =
      root.open(path, platform::OpenMode::kReadPlain, 0, platform::RootDir::kNoSymlinks);
  if (!opened) return changed();
  // Type, size and mode are taken from the open file, not looked up by path again, so they
  // describe the same file the bytes are read from.
  auto info = platform::fileStatus(opened->get());
  if (!info || info->type != platform::EntryType::kRegular) return changed();
  if (info->size > limit) {
    return base::fail(base::quote(path) +
                      " exceeds the verification limit of 2 MiB per file and 32 MiB total");
  }
  // One byte beyond the limit is enough to notice a file that grew after the size check: exactly
  // `limit` bytes pass, `limit` + 1 fail.
  std::string bytes = VARNU_TRY(platform::readUpTo(opened->get(), static_cast<size_t>(limit) + 1));
  opened->reset();
  if (static_cast<int64_t>(bytes.size()) > limit) {
    return base::fail(base::quote(path) + " grew past the verification snapshot limit");
  }
  platform::RootDir tree = VARNU_TRY(platform::RootDir::open(destination));
  // Source mode 0600 becomes 0644, and 0700 becomes 0744.
  VARNU_CHECK(writeTreeFile(tree, path, bytes, treeFileMode(info->mode),
                              platform::OpenMode::kCreateNew));
  return static_cast<int64_t>(bytes.size());
}

base::Status writeVerificationVersion(const base::Context& ctx, const std::string& tree,
                                      const std::vector<Change>& changes, int64_t& total,
                                      bool before) {
  platform::RootDir dir = VARNU_TRY(platform::RootDir::open(tree));
  for (const Change& change : changes) {
    VARNU_CHECK(ctx.check());
    // A created file has no before version and a removed one has no after version. Skipping is
    // enough to keep it out of the tree, because changed paths were never copied there.
    if (before ? change.Create : change.Remove) continue;
    const std::string& text = before ? change.Before.Content : change.After;
    total += static_cast<int64_t>(text.size());
    if (total > kVerificationTreeLimit) {
      return base::fail("verification is limited to 32 MiB of project files");
    }
    VARNU_CHECK(writeTreeFile(dir, change.Path(), text, treeFileMode(change.Before.mode),
                              platform::OpenMode::kCreateOrTruncate));
  }
  // Runs even when there are no changes, so a tree of plain copies gets its final modes too.
  return platform::setTreeModes(ctx, tree, 0755, treeFileMode);
}

base::Status snapshotVerificationPair(const base::Context& ctx, const platform::RootDir& root,
                                      const std::string& workspace, const std::string& baseline,
                                      const EditPlan& plan) {
  std::string prefix = VARNU_TRY(repositoryPrefix(ctx, root));
  // Lists the index, so untracked files stay out, while unstaged edits to tracked files still
  // count because contents come from disk. With `-z` names arrive unquoted and NUL-separated.
  // `--full-name` makes them relative to the repository top, so "apps/web/src/a.ts" under prefix
  // "apps/web/" becomes "src/a.ts" below.
  auto listed = gitOutput(ctx, root, {"ls-files", "--cached", "--full-name", "-z", "--", "."});
  if (!listed) {
    return base::fail(
        base::contextErrorOr(ctx, "could not list the tracked files for verification"));
  }
  std::vector<Change> changes = VARNU_TRY(plan.workspaceChanges());

  // Changed files are laid over the trees, never copied from disk, and must
  // still be as the proposal saw them.
  std::unordered_set<std::string> paths;
  for (const journalFile& file : journalFiles(changes)) {
    // Stops if the file on disk no longer matches, before anything is copied.
    VARNU_CHECK(file.checkBefore(root));
    paths.insert(lowerPath(file.Path));
  }

  int64_t total = 0;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    std::string_view entry = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    VARNU_CHECK(ctx.check());
    if (!entry.starts_with(prefix)) continue;
    entry.remove_prefix(prefix.size());
    if (entry.empty() || !ApprovedPath(entry)) continue;
    std::string key = lowerPath(entry);
    // Skips paths the plan changes and repeated entries. Keys are lower-cased, so of two tracked
    // names that differ only in case the first listed is copied.
    if (paths.contains(key)) continue;
    if (paths.size() >= kVerificationPathLimit) {
      return base::fail("verification is limited to 2,500 tracked and proposed paths");
    }
    paths.insert(std::move(key));
    // With 31 MiB already copied the next file may have 1 MiB, not 2. Since each copy stays within
    // this limit, `total` cannot pass the tree limit here and the difference never goes negative.
    int64_t limit = std::min(kVerificationFileLimit, kVerificationTreeLimit - total);
    total += VARNU_TRY(copyTrackedFile(root, workspace, entry, limit));
  }

  if (!baseline.empty()) {
    // Must precede the final write to the workspace, or the baseline would contain the proposal's
    // versions.
    VARNU_CHECK(platform::copyTree(workspace, baseline));
    // Each tree is counted on its own: 10 MiB of copies with 1 MiB before and 2 MiB after make 11
    // and 12 MiB, not 13.
    int64_t baselineTotal = total;
    VARNU_CHECK(writeVerificationVersion(ctx, baseline, changes, baselineTotal, true));
  }
  return writeVerificationVersion(ctx, workspace, changes, total, false);
}

base::Status checkTestReferences(const std::string& workspace,
                                 const std::vector<Snapshot>& selected) {
  platform::RootDir tree = VARNU_TRY(platform::RootDir::open(workspace));
  for (const Snapshot& snapshot : selected) {
    // A snapshot with a range is compared by its whole file text, so an edit outside the selected
    // range is noticed as well.
    const std::string& expected = snapshot.HasRange() ? snapshot.whole : snapshot.Content;
    auto copied = readSource(tree, snapshot.Path, 524288);
    if (!copied || copied->Content != expected) {
      return base::fail(base::quote(snapshot.Path) +
                        " must be tracked and match the test snapshot. Review the selected "
                        "files and try again");
    }
  }
  return {};
}

}  // namespace varnu::project
