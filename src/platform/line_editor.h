// Line editing at the main prompt of an interactive session, over libedit:
// cursor keys, Home and End, word and line erase, a history of this
// session's lines (Up and Down, Ctrl-R to search it), and Tab completion
// from candidates the caller supplies.
//
//   auto editor = LineEditor::open([&](std::string_view before) { return ...; });
//   if (editor) {
//     TerminalLine line = editor->readLine(ctx, "You \u203a ");
//     if (!line.error && !line.text.empty()) editor->addHistory(line.text);
//   }
//
// The history lives in memory only (lines may hold secrets): nothing is read
// from or written to the user's files, no ~/.editrc either. Typed-word
// confirmations never come here: they keep the plain console reader, which
// recalls nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/terminal_input.h"

namespace varnu::platform {

// What Tab offers for the text before the cursor: each candidate replaces the
// text from byte `from` to the cursor. A candidate that should be followed by
// a space ends with one.
struct Completion {
  size_t from = 0;
  std::vector<std::string> candidates;
};
using Completer = std::function<Completion(std::string_view beforeCursor)>;

class LineEditor {
 public:
  // The editor over the console, or nullptr when standard input, output and
  // error are not all consoles or the terminal type is unknown: then the
  // caller reads plain lines as before.
  static std::unique_ptr<LineEditor> open(Completer complete);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Shows `prompt` and reads one edited line, trimmed, with the same results
  // as terminalLine: the context's error at once on cancellation, kEndOfInput
  // for Ctrl-D on an empty line, kBufferFull with the first 65,536 bytes for
  // a longer line.
  TerminalLine readLine(const base::Context& ctx, std::string_view prompt);

  // Adds a line to this session's history.
  void addHistory(std::string_view line);

  struct State;

 private:
  explicit LineEditor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The longest common beginning of `candidates`, cut back to a whole UTF-8
// character.
std::string commonPrefix(const std::vector<std::string>& candidates);

}  // namespace varnu::platform
