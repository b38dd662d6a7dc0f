// File helpers for writes that must never be seen half-done: temporary files
// with random names, durable writes, flushing to stable storage, folders made
// with a mode, and the plain path-based calls the per-user records need.
//
//   TempFile tmp = VARNU_TRY(createTempFile(dir, "terminal-*.json"));
//   VARNU_CHECK(writeSyncClose(tmp.takeFile(), tmp.path(), bytes));
//   VARNU_CHECK(renameFile(tmp.path(), target));
//   tmp.release();          // the name is gone; nothing left to remove
//   VARNU_CHECK(fsyncDir(dir));
//
// (saveFileAtomically in atomic_save.h is exactly that sequence; publishByLink
// gives a complete file a name that must not exist yet.)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/file_kinds.h"

namespace varnu::platform {

// Owns a temporary file: its descriptor and its name. Unless released, the
// destructor closes the descriptor and removes the name.
class TempFile {
 public:
  TempFile() = default;
  TempFile(int fd, std::string path) : file_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }

  // Flushes the file's data to stable storage.
  base::Status sync() const;
  // Closes the descriptor (the name stays until release or destruction).
  base::Status close();
  // Hands the descriptor over; the name stays owned.
  UniqueFd takeFile() { return std::move(file_); }
  // Keeps the file under its name (for example after it was renamed away).
  void release() { path_.clear(); }

 private:
  void reset();
  UniqueFd file_;
  std::string path_;
};

// Creates a new file in `dir`, exclusively, with permissions 0600 and
// close-on-exec. The last "*" of `pattern` is replaced by a random string (a
// pattern without "*" gets the random string appended).
base::Result<TempFile> createTempFile(const std::string& dir, std::string_view pattern);

// True when `name` is one that createTempFile or createTempDir make from
// `pattern`: the pattern with its random string in place. Clean-ups of a
// killed writer's leftovers remove such names only.
bool madeFromPattern(std::string_view name, std::string_view pattern);

// The steps of a durable write, in order (the last two only for a save that
// renames a temporary file over its target).
enum class WriteStep { kWrite, kSync, kClose, kRename, kSyncFolder };
// Run right before a step; a failure counts as the failure of that step. The
// transaction's test build counts flushes and stops at failpoints through it.
using WriteStepHook = std::function<base::Status(WriteStep)>;

struct WriteOptions {
  // Permission bits given to the file after the write, exactly (the umask
  // plays no part); absent: the bits it was created with.
  std::optional<FileMode> mode;
  WriteStepHook beforeStep;
  // Off for copies in throw-away folders, which need no stable storage.
  bool sync = true;
};

// Writes all of `bytes` to `file`, gives it the mode, flushes it to stable
// storage and closes it; `name` names it in errors. The first failure ends the
// write steps, the close runs whatever happened; when both fail the two errors
// are joined, the first cause first.
base::Status writeSyncClose(UniqueFd file, const std::string& name, std::string_view bytes,
                            const WriteOptions& options = {});

// Closes `file` (empty afterwards even when close reports an error).
base::Status closeFile(UniqueFd& file, const std::string& name);

// Opens `path` as `how` says, with `mode` for a file it creates. The
// descriptor is not inherited by child processes.
base::Result<UniqueFd> openFile(const std::string& path, OpenMode how, FileMode mode = 0);

// Appends `bytes` to `path`, creating it with 0600 when missing.
base::Status appendToFile(const std::string& path, std::string_view bytes);

// Creates `path` and its missing parents with `mode` (less the umask). An
// existing folder is fine; an existing non-folder is an error.
base::Status makeDirs(const std::string& path, FileMode mode);

// Creates the folder `path` with `mode` (less the umask); an existing entry
// is an error (EEXIST).
base::Status makeDir(const std::string& path, FileMode mode);

// The same, but an existing entry of any kind is fine: callers that must
// have a folder there look at it afterwards.
base::Status makeDirIfMissing(const std::string& path, FileMode mode);

// Creates a new folder in `dir` with permissions 0700; the last "*" of
// `pattern` is replaced by a random string. Returns its path.
base::Result<std::string> createTempDir(const std::string& dir, std::string_view pattern);

// Removes an empty folder; a missing one is an error of kind kNotFound.
base::Status removeDir(const std::string& path);

// The absolute path of an existing `path` with every symbolic link resolved.
base::Result<std::string> resolvePath(const std::string& path);

// The path of the running program, with its links resolved.
base::Result<std::string> executablePath();

// Flushes a folder's entries (a rename or creation inside it) to stable storage.
base::Status fsyncDir(const std::string& path);

// Renames `from` onto `to`, replacing an existing file.
base::Status renameFile(const std::string& from, const std::string& to);

// Publishes the complete file `from` (a temporary file, written and flushed)
// under the name `to` without ever replacing another: makes `to` a second
// name (hard link) of it, which fails with EEXIST when anything exists at
// `to`, then flushes the folder of `to`. The temporary name stays for the
// caller to remove.
base::Status publishByLink(const std::string& from, const std::string& to);

// `path` made absolute against the current folder and cleaned lexically.
base::Result<std::string> absolutePath(const std::string& path);

// The whole content of a file; a file that does not exist is an error of kind
// kNotFound.
base::Result<std::string> readFile(const std::string& path);

// Removes a file; a file that does not exist is an error of kind kNotFound.
base::Status removeFile(const std::string& path);
// The same, but a file that does not exist is fine.
base::Status removeIfPresent(const std::string& path);

// The status of `path`, following links (pathStatus) or not (linkStatus).
// Errors read "stat PATH: reason"; a missing file is of kind kNotFound.
base::Result<FileStatus> pathStatus(const std::string& path);
base::Result<FileStatus> linkStatus(const std::string& path);

// The folder part of `path` ("." without one, "/" for a name at the root).
std::string folderOf(const std::string& path);

}  // namespace varnu::platform
