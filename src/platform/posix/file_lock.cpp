#include "platform/file_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

#include "base/quote.h"
#include "platform/posix/files.h"

namespace varnu::platform {

base::Result<UniqueFd> FileLock::open(const std::string& path) {
  return openWithFlags(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
}

base::Result<bool> FileLock::attempt(int fd, const std::string& path) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return base::fail(base::errnoError("lock " + base::quote(path), errno));
}

base::Result<std::optional<FileLock>> FileLock::tryLock(const std::string& path) {
  UniqueFd file = VARNU_TRY(open(path));
  if (!VARNU_TRY(attempt(file.get(), path))) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(std::move(file), path));
}

base::Result<std::optional<FileLock>> FileLock::lockWithin(const base::Context& ctx,
                                                           const std::string& path,
                                                           std::chrono::milliseconds interval,
                                                           std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  UniqueFd file = VARNU_TRY(open(path));
  for (;;) {
    VARNU_CHECK(ctx.check());
    if (VARNU_TRY(attempt(file.get(), path))) {
      return std::optional<FileLock>(FileLock(std::move(file), path));
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<FileLock>();
    // Sleeps until the next attempt, waking at once when the context ends.
    pollfd done{ctx.doneFd(), POLLIN, 0};
    int wait = static_cast<int>(std::min(interval, left).count());
    int ctxLeft = ctx.millisUntilDeadline();
    if (ctxLeft >= 0) wait = std::min(wait, ctxLeft);
    if (::poll(&done, 1, wait) < 0 && errno != EINTR) {
      return base::fail(base::errnoError("poll", errno));
    }
  }
}

}  // namespace varnu::platform
