/*
 * Turns the error number of a descriptor write into a Status, with 0 meaning success.
 */
#include "base/writer.h"

#include "os/descriptor_io.h"

namespace varnu::base {

Status writeAll(int fd, std::string_view bytes) {
  if (int err = os::writeAll(fd, bytes); err != 0) {
    return base::fail(errnoError("write", err));
  }
  return {};
}

Status FdWriter::write(std::string_view bytes) { return writeAll(fd_, bytes); }

}  // namespace varnu::base
