// The part of FileLock that is the same on every system: one attempt, and
// attempts repeated until a deadline or the end of the context.
#include "platform/file_lock.h"

#include <algorithm>

#include "base/quote.h"
#include "platform/file_calls.h"

namespace varnu::platform {

base::Result<bool> FileLock::attempt(int fd, const std::string& path) {
  bool locked = false;
  if (int err = sys::lockFile(fd, false, locked)) {
    return base::fail(base::errnoError("lock " + base::quote(path), err));
  }
  return locked;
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
    int wait = static_cast<int>(std::min(interval, left).count());
    int ctxLeft = ctx.millisUntilDeadline();
    if (ctxLeft >= 0) wait = std::min(wait, ctxLeft);
    VARNU_CHECK(sys::pauseUnlessDone(ctx, wait));
  }
}

}  // namespace varnu::platform
