// Whole writes to a descriptor, for base's writers.
// Part of the dependency-free layer under base (base sits below platform and
// cannot use platform's error-returning wrappers), so failures come back as
// errno values for base to turn into its errors.
#pragma once

#include <cstddef>
#include <string_view>

namespace varnu::os {

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns 0,
// or the errno of the write that failed (EIO when a write wrote nothing).
int writeAll(int fd, std::string_view bytes);

}  // namespace varnu::os
