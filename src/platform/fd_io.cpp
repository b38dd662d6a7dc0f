// The part of fd_io.h that is the same on every system.
#include "platform/fd_io.h"

#include <algorithm>

#include "base/quote.h"
#include "base/writer.h"
#include "platform/file_calls.h"

namespace varnu::platform {

base::Result<FileStatus> fileStatus(int fd) {
  FileStatus st;
  if (int err = sys::statusOf(fd, st)) return base::fail(base::errnoError("fstat", err));
  return st;
}

base::Result<FileStatus> statusAt(int folder, const std::string& name) {
  FileStatus st;
  if (int err = sys::statusAt(folder, name, st)) {
    return base::fail(base::errnoError("lstat " + base::quote(name), err));
  }
  return st;
}

base::Result<size_t> readSome(int fd, char* buf, size_t size) {
  size_t got = 0;
  if (int err = sys::readBytes(fd, buf, size, got)) {
    return base::fail(base::errnoError("read", err));
  }
  return got;
}

base::Result<std::string> readUpTo(int fd, size_t limit) {
  std::string out;
  char buf[65536];
  // A `limit` of 0 gives an empty string without a read. The cap on each read keeps `out` from
  // passing `limit`: with 65537, a full first read of 65536 bytes leaves 1 to ask for. A short
  // read does not end the loop, it only leads to another one.
  while (out.size() < limit) {
    size_t n = VARNU_TRY(readSome(fd, buf, std::min(sizeof buf, limit - out.size())));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

base::Result<size_t> copyUpTo(base::Reader& from, int fd, size_t limit,
                              const std::function<void(std::string_view)>& seen) {
  std::vector<char> buf(65536);
  size_t copied = 0;
  while (copied < limit) {
    size_t n = VARNU_TRY(from.read(buf.data(), std::min(buf.size(), limit - copied)));
    if (n == 0) break;
    std::string_view piece(buf.data(), n);
    // `seen` gets a piece before its write, so when the write fails it has had bytes that may not
    // be in `fd`, and the error takes the place of the count.
    if (seen) seen(piece);
    VARNU_CHECK(base::writeAll(fd, piece));
    copied += n;
  }
  return copied;
}

}  // namespace varnu::platform
