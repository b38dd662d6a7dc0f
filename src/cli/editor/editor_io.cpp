#include "cli/editor/editor_io.h"

#include <poll.h>

#include "platform/fd_io.h"
#include "platform/wait.h"

namespace varnu::cli {

base::Result<std::optional<std::string>> editorLineReader::next(const base::Context& ctx) {
  if (failed_) return base::fail("editor input ended after an overlong line");
  for (;;) {
    if (auto err = ctx.err()) return base::fail(*err);
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    if (pending_.size() >= kMaxEditorLine) {
      failed_ = true;
      return base::fail("an editor input line is longer than 131,072 bytes");
    }
    if (eof_) {
      if (pending_.empty()) return std::optional<std::string>();
      std::string line = std::move(pending_);
      pending_.clear();
      if (line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    pollfd fds[1] = {{fd_, POLLIN, 0}};
    VARNU_CHECK(platform::pollWithContext(ctx, fds, 1));
    char buf[16384];
    const size_t room = std::min(sizeof buf, kMaxEditorLine - pending_.size());
    size_t got = VARNU_TRY(platform::readSome(fd_, buf, room));
    if (got == 0) eof_ = true;
    pending_.append(buf, got);
  }
}

base::Status eventEmitter::emit(const editorEvent& event) {
  std::string line = encodeEditorEvent(event);
  std::lock_guard lock(mu_);
  return out_.write(line);
}

}  // namespace varnu::cli
