// RootDir: a directory opened once, through which every project file is reached.
//
//   RootDir root = VARNU_TRY(RootDir::open("."));
//   UniqueFd f = VARNU_TRY(root.open("src/app.py", OpenMode::kRead));
//   FileStatus st = VARNU_TRY(root.status("src"));
//   VARNU_CHECK(root.rename("src/.stage-1", "src/app.py"));
//   UniqueFd src = VARNU_TRY(root.open("src", OpenMode::kReadFolder, 0, RootDir::kNoSymlinks));
//   OpenedFile f =
//       VARNU_TRY(root.openIn(src.get(), "app.py", OpenMode::kReadPlain, RootDir::kNoSymlinks));
//
// Every name is relative to the root and resolved with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS: absolute names, ".." steps and links
// that lead outside the directory are refused by the kernel. Callers that must
// refuse links altogether (project sources) check each element with lstat on
// top; `open` can also refuse every link on the way with kNoSymlinks.
//
// On Windows each element is opened relative to the folder before it and no
// reparse point (symbolic link, junction, mount point) is ever followed: one
// on the way is refused as a way out of the root (kOutsideRoot), or as a link
// with kNoSymlinks, also where it would lead inside; status() reports one as
// kSymlink. Names Windows programs cannot use (device names such as NUL or
// com1.txt, the characters <>:"|?*\, trailing dots and spaces) are refused.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/file_kinds.h"

namespace varnu::platform {

// An open file with the status of the open file.
struct OpenedFile {
  UniqueFd fd;
  FileStatus status;
};

class RootDir {
 public:
  enum ResolveFlags : unsigned {
    kBeneath = 0,        // the default: stay beneath the root
    kNoSymlinks = 1,     // also refuse any symbolic link on the way
  };

  // Opens `path` (a directory) as a root.
  static base::Result<RootDir> open(const std::string& path);

  // The folder `name` beneath this root, reached without any link on the
  // way, as a root of its own.
  base::Result<RootDir> openFolder(std::string_view name) const;

  // Opens `name` beneath the root as `how` says, with `mode` for a file it
  // creates. The descriptor is not inherited by child processes.
  base::Result<UniqueFd> open(std::string_view name, OpenMode how, FileMode mode = 0,
                              unsigned resolve = kBeneath) const;
  // Opens the single name `leaf` in `folder`, a folder this root opened
  // (through open() above, so beneath the root), resolved with the same
  // flags but beneath that folder: a scan that reads many files of one
  // folder resolves only their last element. Returns the file with the
  // status of the open file (one query, no second lookup by name), so that
  // callers check its type. A folder moved out of the root after it was
  // opened is still read: the same as a file moved out after it was opened.
  base::Result<OpenedFile> openIn(int folder, std::string_view leaf, OpenMode how,
                                  unsigned resolve = kBeneath) const;
  // Status of `name` without following a final link. Errors read
  // "lstat NAME: reason"; a missing name is of kind kNotFound.
  base::Result<FileStatus> status(std::string_view name) const;
  // Renames `from` to `to`, replacing `to` if it exists.
  base::Status rename(std::string_view from, std::string_view to) const;
  // Makes `to` a hard link of `from`; fails with EEXIST when `to` exists.
  base::Status link(std::string_view from, std::string_view to) const;
  // Removes the file (not a folder) `name`.
  base::Status remove(std::string_view name) const;
  // The same, but a missing `name` is fine.
  base::Status removeIfPresent(std::string_view name) const;
  // Creates the folder `name` (its parent must exist).
  base::Status mkdir(std::string_view name, FileMode mode) const;
  // Removes the empty folder `name`.
  base::Status removeDir(std::string_view name) const;
  // Flushes the folder `name` ("" for the root) to stable storage.
  base::Status syncDir(std::string_view name) const;

  // The absolute path of the root with every link resolved.
  base::Result<std::string> canonicalPath() const;
  int fd() const { return fd_.get(); }

 private:
  explicit RootDir(UniqueFd fd) : fd_(std::move(fd)) {}
  // Opens the folder that holds `name` and returns it with the last element.
  base::Result<std::pair<UniqueFd, std::string>> parentOf(std::string_view name) const;

  UniqueFd fd_;
};

}  // namespace varnu::platform
