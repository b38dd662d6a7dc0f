/*
 * Blocks until the descriptor has something to report, and wakes early when the context ends
 * because its done descriptor is polled alongside.
 */
#include "platform/wait.h"

#include <poll.h>

#include <cerrno>

namespace varnu::platform {

base::Status waitReadable(const base::Context& ctx, int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.doneFd(), POLLIN, 0}};
  for (;;) {
    VARNU_CHECK(ctx.check());
    int n = ::poll(fds, 2, ctx.millisUntilDeadline());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errnoError("poll", errno));
    }
    if (n == 0) continue;  // the deadline passed; err() reports it
    // Looked at first, so an ended context wins over a descriptor that is ready too.
    if (fds[1].revents != 0) {
      VARNU_CHECK(ctx.check());
    }
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace varnu::platform
