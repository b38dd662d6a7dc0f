// Tab completion of project paths at the interactive prompts: what one folder
// of the project holds, reached the way selections are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/root_dir.h"

namespace varnu::project {

// The project paths that `typed` (a path as typed after /file, /reference or
// /drop; backslashes and one leading "./" as a selection allows) may go on
// to: the entries of its folder whose names begin with its last element in
// any letter case, folders with a trailing slash. The folder is reached
// beneath the root without following any link, and only regular files and
// folders whose paths ApprovedPath accepts are offered; names that begin with
// a dot only when the typed element does. Sorted by name; nothing for a
// folder that cannot be listed or for a line range.
std::vector<std::string> CompletePath(const platform::RootDir& root, std::string_view typed);

}  // namespace varnu::project
