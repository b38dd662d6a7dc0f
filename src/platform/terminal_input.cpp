#include "platform/terminal_input.h"

#include "base/unicode.h"
#include "base/writer.h"
#include "platform/console.h"
#include "platform/console_input.h"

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
  discardConsoleInput(reader.fd());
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

base::Result<std::string> unechoedLine(const base::Context& ctx, int fd) {
  // A line of up to 65,536 bytes before its line feed; what the same read
  // brought past the line is dropped with the reader.
  DescriptorLines lines(fd, 65537, 512);
  LinePiece piece = VARNU_TRY(lines.next(ctx));
  std::string& line = piece.bytes;
  switch (piece.end) {
    case LinePiece::kFull: return base::fail("line too long");
    case LinePiece::kEndOfInput:
      if (line.empty()) return base::fail(base::endOfInputError());
      return line;
    case LinePiece::kLineFeed:
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
  }
  return line;
}

}  // namespace varnu::platform
