/*
 * Cuts the input into protocol lines and writes events; eof_ and failed_ are never reset, so
 * reading does not resume.
 */
#include "cli/editor/editor_io.h"

namespace varnu::cli {

base::Result<std::optional<std::string>> editorLineReader::next(const base::Context& ctx) {
  if (failed_) return base::fail("editor input ended after an overlong line");
  VARNU_CHECK(ctx.check());
  // The end of input ends the protocol: nothing is read after it.
  if (eof_) return std::optional<std::string>();
  platform::LinePiece piece = VARNU_TRY(lines_.next(ctx));
  std::string& line = piece.bytes;
  switch (piece.end) {
    case platform::LinePiece::kFull:
      // Reading on would pass off the rest of this line as a new one.
      failed_ = true;
      return base::fail("an editor input line is longer than 131,072 bytes");
    case platform::LinePiece::kEndOfInput:
      // A last "abc" without a line feed is still returned and the next call gives nothing; input
      // that ends right after a line feed gives nothing at once.
      eof_ = true;
      if (line.empty()) return std::optional<std::string>();
      break;
    case platform::LinePiece::kLineFeed:
      line.pop_back();
      break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

base::Status eventEmitter::emit(const editorEvent& event) {
  std::string line = encodeEditorEvent(event);
  std::lock_guard lock(mu_);
  return out_.write(line);
}

}  // namespace varnu::cli
