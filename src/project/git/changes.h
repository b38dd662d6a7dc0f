// The Git change listing: which project files differ from what Git has
// committed, as a short list of files that can be sent whole (Changed) and as
// the fuller change set with the committed blob of each path.
//
//   std::vector<std::string> files = VARNU_TRY(Changed(ctx, root));
//   gitChangeScope scope = VARNU_TRY(localGitChanges(ctx, root));
//   auto blobs = VARNU_TRY(scope.committedEntries(ctx, root, scope.paths));
//
// Git prints paths from the top of the work tree; the project folder may be a
// sub-folder of it, so every path must begin with the folder's prefix, which
// is removed. Every command runs through gitOutput.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"

namespace varnu::project {

inline constexpr std::string_view kChangedNeedsGit =
    "Git changes require a local Git working tree and Git on PATH";
inline constexpr std::string_view kChangeSetNeedsGit =
    "Git changes require a local working tree and Git on PATH";

// Project-relative path -> blob identifier in HEAD, or "" for a path that is
// in HEAD as something else than a regular or executable file.
using committedEntryMap = std::map<std::string, std::string>;

struct gitChangeScope {
  std::string head;                // the commit of HEAD; "" before the first commit
  std::string prefix;              // "" or "folder/" inside the work tree
  std::vector<std::string> paths;  // project-relative, ascending byte order

  // The committed entries of `paths` (project-relative), matched literally.
  base::Result<committedEntryMap> committedEntries(const base::Context& ctx,
                                                   const platform::RootDir& root,
                                                   const std::vector<std::string>& paths) const;
};

// The project folder's path inside the work tree as Git reports it.
base::Result<std::string> gitPrefix(const base::Context& ctx, const platform::RootDir& root);

// Changed regular files of at most 24,576 bytes, in Git's status order.
base::Result<std::vector<std::string>> Changed(const base::Context& ctx,
                                               const platform::RootDir& root);

// Untracked, staged and unstaged paths (deleted ones included) that search
// may use, one spelling per path ignoring case.
base::Result<gitChangeScope> localGitChanges(const base::Context& ctx,
                                             const platform::RootDir& root);

}  // namespace varnu::project
