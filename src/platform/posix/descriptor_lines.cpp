#include <unistd.h>

#include <cerrno>

#include "platform/console_input.h"

namespace varnu::platform {

// A terminal in canonical mode is readable only once a line is complete, so
// the read after the wait does not block.
base::Result<InputRead> readInput(const base::Context&, int fd, std::string& into, size_t want) {
  const size_t have = into.size();
  into.resize(have + want);
  ssize_t n = ::read(fd, into.data() + have, want);
  const int err = errno;
  into.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) {
    // EAGAIN: another reader of a non-blocking descriptor took the input.
    if (err == EINTR || err == EAGAIN) return InputRead::kAgain;
    return base::fail(base::errnoError("read", err));
  }
  return n == 0 ? InputRead::kEnd : InputRead::kData;
}

}  // namespace varnu::platform
