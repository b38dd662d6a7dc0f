// Locks with flock(2): held by the open file, so two opens in one process
// exclude each other as two processes do.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/file_calls.h"
#include "platform/posix/files.h"

namespace varnu::platform {

namespace sys {

int lockFile(int fd, bool wait, bool& locked) {
  locked = false;
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !wait) return 0;
    if (errno != EINTR) return errno;
  }
  locked = true;
  return 0;
}

base::Status pauseUnlessDone(const base::Context& ctx, int millis) {
  pollfd done{ctx.doneFd(), POLLIN, 0};
  if (::poll(&done, 1, millis) < 0 && errno != EINTR) {
    return base::fail(base::errnoError("poll", errno));
  }
  return {};
}

}  // namespace sys

base::Result<UniqueFd> FileLock::open(const std::string& path) {
  return openWithFlags(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

}  // namespace varnu::platform
