#include "platform/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/quote.h"
#include "base/writer.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

base::Result<FileStatus> fileStatus(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(base::errnoError("fstat", errno));
  return statusOf(st);
}

base::Result<FileStatus> statusAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::fail(base::errnoError("lstat " + base::quote(name), errno));
  }
  return statusOf(st);
}

base::Result<size_t> readSome(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return base::fail(base::errnoError("read", errno));
  }
}

base::Result<std::string> readUpTo(int fd, size_t limit) {
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    size_t n = VARNU_TRY(readSome(fd, buf, std::min(sizeof buf, limit - out.size())));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

base::Result<size_t> copyUpTo(base::Reader& from, int fd, size_t limit,
                              const std::function<void(std::string_view)>& seen) {
  std::vector<char> buf(65536);
  size_t copied = 0;
  while (copied < limit) {
    size_t n = VARNU_TRY(from.read(buf.data(), std::min(buf.size(), limit - copied)));
    if (n == 0) break;
    std::string_view piece(buf.data(), n);
    if (seen) seen(piece);
    VARNU_CHECK(base::writeAll(fd, piece));
    copied += n;
  }
  return copied;
}

void closeAll(std::vector<int>& fds) {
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
