/*
 * Loops over getrandom until the buffer is full; with flags 0 a call waits until the kernel's
 * source is initialised.
 */
#include "os/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace varnu::os {

int fillSecureRandom(char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace varnu::os
