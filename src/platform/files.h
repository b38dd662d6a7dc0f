// File helpers for writes that must never be seen half-done: temporary files
// with random names, flushing to stable storage and folders made with a mode.
//
//   TempFile tmp = VARNU_TRY(createTempFile(dir, "terminal-*.json"));
//   ... writeAll(tmp.fd(), bytes), tmp.sync(), tmp.close() ...
//   VARNU_CHECK(renameFile(tmp.path(), target));
//   tmp.release();          // the name is gone; nothing left to remove
//   VARNU_CHECK(fsyncDir(dir));
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::platform {

// Owns a temporary file: its descriptor and its name. Unless released, the
// destructor closes the descriptor and removes the name.
class TempFile {
 public:
  TempFile() = default;
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Flushes the file's data to stable storage.
  base::Status sync() const;
  // Closes the descriptor (the name stays until release or destruction).
  base::Status close();
  // Keeps the file under its name (for example after it was renamed away).
  void release() { path_.clear(); }

 private:
  void reset();
  int fd_ = -1;
  std::string path_;
};

// Creates a new file in `dir`, exclusively, with permissions 0600 and
// close-on-exec. The last "*" of `pattern` is replaced by a random string (a
// pattern without "*" gets the random string appended).
base::Result<TempFile> createTempFile(const std::string& dir, std::string_view pattern);

// Creates `path` and its missing parents with `mode` (less the umask). An
// existing folder is fine; an existing non-folder is an error.
base::Status makeDirs(const std::string& path, mode_t mode);

// Flushes a folder's entries (a rename or creation inside it) to stable storage.
base::Status fsyncDir(const std::string& path);

// Renames `from` onto `to`, replacing an existing file.
base::Status renameFile(const std::string& from, const std::string& to);

// The whole content of a file; a file that does not exist is an error of kind
// kNotFound.
base::Result<std::string> readFile(const std::string& path);

// Removes a file; a file that does not exist is an error of kind kNotFound.
base::Status removeFile(const std::string& path);

}  // namespace varnu::platform
