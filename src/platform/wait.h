// Waiting on descriptors together with a command context.
#pragma once

#include <poll.h>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

// Polls `fds` until one is ready or `ctx` is done. Returns the number of ready
// descriptors (> 0) or the context's error. EINTR is retried.
base::Result<int> pollWithContext(const base::Context& ctx, pollfd* fds, nfds_t count);

}  // namespace varnu::platform
