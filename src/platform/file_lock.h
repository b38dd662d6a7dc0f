// FileLock: an exclusive advisory lock on a lock file, held until the owner
// is destroyed. Processes that take the same lock file exclude each other; so
// do two opens of it in one process. The lock file itself is never removed.
//
//   auto lock = VARNU_TRY(FileLock::tryLock(folder + "/" + key + ".lock"));
//   if (!lock) return base::fail("another Varnu edit is writing to this project");
//
//   auto lock = VARNU_TRY(FileLock::lockWithin(ctx, path, 60ms, 8s));
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/fd.h"

namespace varnu::platform {

class FileLock {
 public:
  // Opens or creates `path` (0600, no final link followed, close-on-exec) and
  // tries once, without waiting, to lock it. Nothing when the lock is held
  // elsewhere; an error when the file cannot be opened or the attempt fails
  // otherwise.
  static base::Result<std::optional<FileLock>> tryLock(const std::string& path);

  // The same, tried again every `interval` until `timeout` has passed: nothing
  // when the lock was still held elsewhere then. Ends with the context's error
  // as soon as `ctx` ends.
  static base::Result<std::optional<FileLock>> lockWithin(const base::Context& ctx,
                                                          const std::string& path,
                                                          std::chrono::milliseconds interval,
                                                          std::chrono::milliseconds timeout);

  const std::string& path() const { return path_; }

 private:
  FileLock(UniqueFd file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  static base::Result<UniqueFd> open(const std::string& path);
  // One attempt: true when locked, false when held elsewhere.
  static base::Result<bool> attempt(int fd, const std::string& path);

  UniqueFd file_;  // closing it releases the lock
  std::string path_;
};

}  // namespace varnu::platform
