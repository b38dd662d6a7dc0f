// Whole writes to a descriptor and polling, for base's writers and context.
// Part of the dependency-free layer under base (base sits below platform and
// cannot use platform's error-returning wrappers), so failures come back as
// errno values for base to turn into its errors.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string_view>

namespace varnu::os {

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns 0,
// or the errno of the write that failed (EIO when a write wrote nothing).
int writeAll(int fd, std::string_view bytes);

// poll(2) once: the number of ready descriptors, 0 on timeout, or -errno
// (EINTR included; the caller decides whether to retry).
int pollOnce(pollfd* fds, size_t count, int timeoutMs);

}  // namespace varnu::os
