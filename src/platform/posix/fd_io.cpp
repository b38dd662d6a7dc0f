/*
 * Reads, inspects, duplicates and closes open descriptors; the calls in sys return 0 or an errno
 * value and pass their result through a reference.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_calls.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

namespace sys {

int readBytes(int fd, char* buf, size_t size, size_t& got) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int statusOf(int fd, FileStatus& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  out = posix::statusOf(st);
  return 0;
}

int statusAt(int dir, const std::string& name, FileStatus& out) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  out = posix::statusOf(st);
  return 0;
}

int duplicate(int fd, int& out) {
  // The lowest free number from 3 up, so a copy never lands on standard input, output or error.
  out = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return out < 0 ? errno : 0;
}

}  // namespace sys

void closeAll(std::vector<int>& fds) {
  std::sort(fds.begin(), fds.end());
  for (size_t i = 0; i < fds.size();) {
    size_t j = i + 1;
    while (j < fds.size() && fds[j] == fds[j - 1] + 1) ++j;
    const auto first = static_cast<unsigned>(fds[i]);
    const auto last = static_cast<unsigned>(fds[j - 1]);
    // 7, 3, 4, 5 sorts to one close_range(3, 5) and one close(7). If close_range fails, the run is
    // closed one by one.
    if (j - i == 1 || ::close_range(first, last, 0) != 0) {
      for (size_t k = i; k < j; ++k) ::close(fds[k]);
    }
    i = j;
  }
  fds.clear();
}

}  // namespace varnu::platform
