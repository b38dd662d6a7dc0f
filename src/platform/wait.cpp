/*
 * Polls the caller's descriptors together with the context's done descriptor, so that a cancelled
 * context wakes the wait; the work is done on a copy, and only revents is written back.
 */
#include "platform/wait.h"

#include <cerrno>
#include <vector>

#include "os/descriptor_io.h"

namespace varnu::platform {

base::Result<int> pollWithContext(const base::Context& ctx, pollfd* fds, nfds_t count) {
  std::vector<pollfd> all(fds, fds + count);
  all.push_back({ctx.doneFd(), POLLIN, 0});
  for (;;) {
    if (auto e = ctx.err()) return base::Unexpected(*e);
    int n = os::pollOnce(all.data(), all.size(), ctx.millisUntilDeadline());
    if (n < 0) {
      if (n == -EINTR) continue;
      return base::Unexpected(base::errnoError("poll", -n));
    }
    if (n == 0) continue;  // the deadline passed; err() reports it
    if (all.back().revents != 0) {
      if (auto e = ctx.err()) return base::Unexpected(*e);
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = all[i].revents;
      if (all[i].revents) ++ready;
    }
    // If only the done descriptor fired and err() is still empty, ready is 0 and the wait starts
    // again.
    if (ready > 0) return ready;
  }
}

}  // namespace varnu::platform
