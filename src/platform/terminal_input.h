// Cancellable line input from the console and typed-word confirmations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "platform/descriptor_lines.h"

namespace varnu::platform {

struct TerminalLine {
  std::string text;                  // trimmed of surrounding white space
  std::optional<base::Error> error;  // end of input, buffer full, cancellation...
};

// A buffered line reader over a file descriptor with a 65,536-byte buffer.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 65536;
  explicit LineReader(int fd) : lines_(fd, kBufferSize, 4096) {}
  int fd() const { return lines_.fd(); }

 private:
  friend TerminalLine terminalLine(const base::Context&, LineReader&);
  friend void discardTypedAhead(LineReader&);
  DescriptorLines lines_;
};

// The error of a line that does not fit the reader's buffer.
base::Error bufferFullError();

// The console line reader over standard input, or nullptr when standard input
// is not an interactive console.
std::unique_ptr<LineReader> terminalReader();

// Reads one line. Cancellation of `ctx` returns its error at once. At the end
// of input the error is kEndOfInput and the text is what came before it; a
// line longer than the buffer gives kBufferFull with its first 65,536 bytes.
// The end of input answers this read only: on a console Ctrl-D ends one
// answer, and the next read asks the console again.
TerminalLine terminalLine(const base::Context& ctx, LineReader& reader);

// Drops what was typed but not yet read: the bytes the reader holds and, on a
// terminal, the terminal's pending input.
void discardTypedAhead(LineReader& reader);

// Writes `prompt` to `promptOut` (standard error on a terminal) and answers
// true only when the typed line, trimmed, equals `word` exactly. Input typed
// before the prompt was shown is discarded first. Without a reader it answers
// false at once and writes nothing.
bool confirmWord(const base::Context& ctx, LineReader* reader, std::string_view prompt,
                 std::string_view word, base::Writer& promptOut);

}  // namespace varnu::platform
