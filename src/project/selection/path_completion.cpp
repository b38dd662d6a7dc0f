/*
 * Completes a partly typed path from the entries of one folder, which it opens beneath the root
 * and filters by name, path rules and entry type, returning an empty list rather than an error
 * when the input or folder cannot be used.
 */
#include "project/selection/path_completion.h"

#include <algorithm>

#include "platform/dir_stream.h"
#include "project/selection/paths.h"

namespace varnu::project {

std::vector<std::string> CompletePath(const platform::RootDir& root, std::string_view typed) {
  std::string path(typed);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.starts_with("./")) path.erase(0, 2);
  if (path.find(':') != std::string::npos) return {};
  // "src/pro" splits into folder "src" and leaf "pro". "src/" leaves an empty leaf, which every
  // name begins with.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  // An empty folder stands for the root and skips the check, since ApprovedPath refuses an empty
  // path.
  if (!folder.empty() && !ApprovedPath(folder)) return {};
  auto dir = root.open(folder.empty() ? "." : folder, platform::OpenMode::kReadFolder, 0,
                       platform::RootDir::kNoSymlinks);
  if (!dir) return {};
  std::vector<platform::DirEntry> entries;
  // A listing that fails halfway still offers what it read.
  (void)platform::listFolder(dir->get(), entries);
  const std::string lowerLeaf = lowerPath(leaf);
  std::vector<std::string> found;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.starts_with('.') && !leaf.starts_with('.')) continue;
    if (!lowerPath(entry.name).starts_with(lowerLeaf)) continue;
    std::string candidate = folder.empty() ? entry.name : folder + "/" + entry.name;
    // An approved folder can still hold refused names, such as id_rsa, so the joined path is
    // checked again.
    if (!ApprovedPath(candidate)) continue;
    if (entry.type == platform::EntryType::kDirectory) {
      found.push_back(candidate + "/");
    } else if (entry.type == platform::EntryType::kRegular) {
      found.push_back(std::move(candidate));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace varnu::project
