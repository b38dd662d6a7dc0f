// Folder trees outside the project: a temporary folder removed with everything
// below it, a plain copy of a tree, and a walk that sets permission bits.
//
//   TempDir run = VARNU_TRY(TempDir::create("varnu-verify-"));
//   VARNU_CHECK(copyTree(run.path() + "/workspace", run.path() + "/baseline"));
//   // run's destructor removes the folder on every way out
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "platform/file_kinds.h"

namespace varnu::platform {

// Owns a folder made with a random name in the system temporary folder
// (TMPDIR, else /tmp); unless released, the destructor removes it and all
// below it.
class TempDir {
 public:
  // "PREFIX" followed by a random suffix, mode 0700.
  static base::Result<TempDir> create(std::string_view prefix);

  TempDir() = default;
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Removes `path` and everything below it without following links; a missing
// path is no error.
base::Status removeTree(const std::string& path);

// Copies what is below `from` into the existing folder `to`: folders, regular
// files and symbolic links (as links). A destination that already exists is
// an error.
base::Status copyTree(const std::string& from, const std::string& to);

// Gives every folder below and including `path` the bits `folderMode` and
// every other entry that is not a link the bits `fileMode(its current bits)`.
// Stops at the first error or when `ctx` ends.
base::Status setTreeModes(const base::Context& ctx, const std::string& path,
                          FileMode folderMode, const std::function<FileMode(FileMode)>& fileMode);

}  // namespace varnu::platform
