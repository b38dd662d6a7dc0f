#include "platform/terminal_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/unicode.h"
#include "base/writer.h"
#include "platform/console.h"
#include "platform/wait.h"

namespace varnu::platform {

std::unique_ptr<LineReader> terminalReader() {
  if (!isConsole(0)) return nullptr;
  return std::make_unique<LineReader>(0);
}

base::Error bufferFullError() {
  return base::Error("bufio: buffer full", base::ErrorKind::kBufferFull);
}

TerminalLine terminalLine(const base::Context& ctx, LineReader& reader) {
  auto take = [&](size_t n, std::optional<base::Error> err) {
    TerminalLine out;
    out.text = std::string(base::trimSpace(std::string_view(reader.pending_).substr(0, n)));
    reader.pending_.erase(0, n);
    out.error = std::move(err);
    return out;
  };
  for (;;) {
    if (size_t nl = reader.pending_.find('\n'); nl != std::string::npos) {
      return take(nl + 1, std::nullopt);
    }
    if (reader.pending_.size() >= LineReader::kBufferSize) {
      return take(LineReader::kBufferSize, bufferFullError());
    }
    pollfd p{reader.fd_, POLLIN, 0};
    if (auto ready = pollWithContext(ctx, &p, 1); !ready) {
      return TerminalLine{"", ready.error()};
    }
    char buf[4096];
    size_t room = LineReader::kBufferSize - reader.pending_.size();
    ssize_t n = ::read(reader.fd_, buf, room < sizeof buf ? room : sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return TerminalLine{"", base::errnoError("read", errno)};
    }
    if (n == 0) return take(reader.pending_.size(), base::endOfInputError());
    reader.pending_.append(buf, static_cast<size_t>(n));
  }
}

void discardTypedAhead(LineReader& reader) {
  reader.pending_.clear();
  // Only a terminal has pending input to drop; for a pipe or file this fails
  // harmlessly and nothing is lost.
  if (isConsole(reader.fd_)) ::tcflush(reader.fd_, TCIFLUSH);
}

bool confirmWord(const base::Context& ctx, LineReader* reader, std::string_view prompt,
                 std::string_view word, base::Writer& promptOut) {
  if (!reader) return false;
  // Only an answer typed after the prompt was shown counts: a word typed
  // ahead, while the model was still answering, must not approve a change
  // the user has not seen. Dropped before the prompt is written, so nothing
  // typed after it can be lost.
  discardTypedAhead(*reader);
  (void)promptOut.write(prompt);
  TerminalLine line = terminalLine(ctx, *reader);
  if (line.error || ctx.done()) return false;
  return line.text == word;
}

}  // namespace varnu::platform
