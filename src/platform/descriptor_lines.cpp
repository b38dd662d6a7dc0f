#include "platform/descriptor_lines.h"

#include <algorithm>

#include "platform/console_input.h"
#include "platform/wait.h"

namespace varnu::platform {

base::Result<LinePiece> DescriptorLines::next(const base::Context& ctx) {
  auto take = [this](size_t n, LinePiece::End end) {
    LinePiece piece{pending_.substr(0, n), end};
    pending_.erase(0, n);
    return piece;
  };
  for (;;) {
    // A console read may bring a little more than the limit (its characters
    // are converted): a line feed past the limit does not end a piece.
    if (size_t nl = pending_.find('\n'); nl != std::string::npos && nl < limit_) {
      return take(nl + 1, LinePiece::kLineFeed);
    }
    if (pending_.size() >= limit_) return take(limit_, LinePiece::kFull);
    VARNU_CHECK(waitReadable(ctx, fd_));
    const size_t want = std::min(readSize_, limit_ - pending_.size());
    if (VARNU_TRY(readInput(ctx, fd_, pending_, want)) == InputRead::kEnd) {
      return take(pending_.size(), LinePiece::kEndOfInput);
    }
  }
}

}  // namespace varnu::platform
