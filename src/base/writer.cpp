#include "base/writer.h"

#include <unistd.h>

#include <cerrno>

namespace varnu::base {

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Unexpected(errnoError("write", errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status FdWriter::write(std::string_view bytes) { return writeAll(fd_, bytes); }

}  // namespace varnu::base
