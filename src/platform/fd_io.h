// Calls on open descriptors that hot loops make once per file (the search
// scan reads thousands of files): inline, so a wrapper costs no more than the
// system call it makes, and errors are built only on the failing path.
//
//   struct stat info = VARNU_TRY(statFd(file.get()));
//   size_t got = VARNU_TRY(readSome(file.get(), buf, sizeof buf));   // 0: the end
//   closeAll(done);                                // descriptors released from UniqueFds
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/quote.h"
#include "platform/posix_file_kinds.h"

namespace varnu::platform {

// The status of an open file.
inline base::Result<struct stat> statFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Unexpected(base::errnoError("fstat", errno));
  return st;
}

// The same in the program's words.
inline base::Result<FileStatus> fileStatus(int fd) { return statusOf(VARNU_TRY(statFd(fd))); }

// The status of `name` relative to the folder `dirFd`, without following a
// final link. Unlike RootDir::lstat nothing confines `name`: for type checks
// that a confined open repeats.
inline base::Result<struct stat> lstatAt(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Unexpected(base::errnoError("lstat " + base::quote(name), errno));
  }
  return st;
}

// One read(2) of at most `size` bytes into `buf`, retried on EINTR: the count
// read, 0 only at the end of the file.
inline base::Result<size_t> readSome(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::Unexpected(base::errnoError("read", errno));
  }
}

// Closes every descriptor in `fds`, which the caller owns, and clears it. A
// run of consecutive numbers costs one close_range(2) call: since the caller
// owns every number of the run, no other descriptor can be among them.
inline void closeAll(std::vector<int>& fds) {
  std::sort(fds.begin(), fds.end());
  for (size_t i = 0; i < fds.size();) {
    size_t j = i + 1;
    while (j < fds.size() && fds[j] == fds[j - 1] + 1) ++j;
    const auto first = static_cast<unsigned>(fds[i]);
    const auto last = static_cast<unsigned>(fds[j - 1]);
    if (j - i == 1 || ::close_range(first, last, 0) != 0) {
      for (size_t k = i; k < j; ++k) ::close(fds[k]);
    }
    i = j;
  }
  fds.clear();
}

}  // namespace varnu::platform
