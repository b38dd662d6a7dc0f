#include "platform/descriptor_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/wait.h"

namespace varnu::platform {

base::Result<LinePiece> DescriptorLines::next(const base::Context& ctx) {
  auto take = [this](size_t n, LinePiece::End end) {
    LinePiece piece{pending_.substr(0, n), end};
    pending_.erase(0, n);
    return piece;
  };
  for (;;) {
    if (size_t nl = pending_.find('\n'); nl != std::string::npos) {
      return take(nl + 1, LinePiece::kLineFeed);
    }
    if (pending_.size() >= limit_) return take(limit_, LinePiece::kFull);
    VARNU_CHECK(waitReadable(ctx, fd_));
    const size_t have = pending_.size();
    const size_t want = std::min(readSize_, limit_ - have);
    pending_.resize(have + want);
    ssize_t n = ::read(fd_, pending_.data() + have, want);
    const int err = errno;
    pending_.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      // EAGAIN: another reader of a non-blocking descriptor took the input.
      if (err == EINTR || err == EAGAIN) continue;
      return base::fail(base::errnoError("read", err));
    }
    if (n == 0) return take(pending_.size(), LinePiece::kEndOfInput);
  }
}

}  // namespace varnu::platform
