/*
 * Calls write until the shrinking view of unwritten bytes is empty.
 */
#include "os/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace varnu::os {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this return, zero progress could repeat the loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace varnu::os
