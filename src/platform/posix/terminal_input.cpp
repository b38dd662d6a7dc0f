#include "platform/terminal_input.h"

#include <termios.h>

#include "base/unicode.h"
#include "base/writer.h"
#include "platform/console.h"

namespace varnu::platform {

std::unique_ptr<LineReader> terminalReader() {
  if (!isConsole(0)) return nullptr;
  return std::make_unique<LineReader>(0);
}

base::Error bufferFullError() {
  return base::Error("bufio: buffer full", base::ErrorKind::kBufferFull);
}

TerminalLine terminalLine(const base::Context& ctx, LineReader& reader) {
  base::Result<LinePiece> piece = reader.lines_.next(ctx);
  if (!piece) return TerminalLine{"", std::move(piece).error()};
  TerminalLine out{std::string(base::trimSpace(piece->bytes)), std::nullopt};
  if (piece->end == LinePiece::kFull) out.error = bufferFullError();
  if (piece->end == LinePiece::kEndOfInput) out.error = base::endOfInputError();
  return out;
}

void discardTypedAhead(LineReader& reader) {
  reader.lines_.clear();
  // Only a terminal has pending input to drop; for a pipe or file this fails
  // harmlessly and nothing is lost.
  if (isConsole(reader.fd())) ::tcflush(reader.fd(), TCIFLUSH);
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
