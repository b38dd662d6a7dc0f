// Reading project files through the confined root: link checks, selections,
// the gathering of one request's files, file identities and the root's name.
//
//   RootDir root = VARNU_TRY(platform::RootDir::open("."));
//   std::vector<Snapshot> files = VARNU_TRY(Gather(root, {"src/app.py:10-40", "README.md"}));
//
// Every project file is opened the same way: the path must be approved, the
// path and each parent are checked without following links (no link at all is
// accepted, even one that stays inside), and the open itself refuses links
// again, so a name swapped for a link after the checks is still refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/file_kinds.h"
#include "platform/root_dir.h"
#include "project/selection/paths.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

// An open project file and the status of the open file.
struct OpenSource {
  platform::UniqueFd file;
  platform::FileStatus info;
};

// Opens an approved project path for reading after the link checks.
base::Result<OpenSource> openProjectSource(const platform::RootDir& root, std::string_view path);

// The first half of openProjectSource: the path must be a regular file and
// every parent a directory, none of them a link. Errors of the status queries
// are returned as they are (a missing file reports kNotFound).
base::Status checkSourceLinks(const platform::RootDir& root, std::string_view path);
// The second half: opens the path refusing every link on the way and checks
// that the open file is regular.
base::Result<OpenSource> openCheckedSource(const platform::RootDir& root, std::string_view path);

// Reads a whole file of at most `limit` bytes of valid text into a whole-file
// snapshot (path, text and permission bits).
base::Result<Snapshot> readSource(const platform::RootDir& root, std::string_view path,
                                  size_t limit);

// Reads a parsed selection: a whole file of at most 24,576 bytes, or a line
// range cut out of a file of at most 524,288 bytes.
base::Result<Snapshot> readSelection(const platform::RootDir& root, const fileSelection& sel);

// Parses one selection argument and reads it.
base::Result<Snapshot> ReadSelection(const platform::RootDir& root, std::string_view argument);

// Reads up to eight selection arguments for one request, in order of first
// appearance. A repeated selection of the same file (ignoring case) is
// skipped; the same file with another range is refused.
base::Result<std::vector<Snapshot>> Gather(const platform::RootDir& root,
                                           const std::vector<std::string>& arguments);

// A text naming the file object behind an open file rather than its name,
// from the status of the open file: its identity's device, the high and low
// halves of its file number, and the modification time in nanoseconds,
// "%x:%x:%x:%x" in lower-case hexadecimal. It survives a rename or a second
// hard link and changes when the name is replaced by another file or the
// modification time changes.
std::string fileIdentity(const platform::FileStatus& info);

// The longest identity accepted where one is stored.
inline constexpr size_t kMaxIdentityLength = 96;

// The absolute path of the root directory with every link resolved.
base::Result<std::string> CanonicalRoot(const platform::RootDir& root);

}  // namespace varnu::project
