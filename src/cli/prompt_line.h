// The main prompt of an interactive loop (the workbench, project chat): line
// editing with history and completion when the console allows it, else the
// console line reader exactly as before. Typed-word confirmations never read
// here.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/writer.h"
#include "platform/line_editor.h"
#include "platform/terminal_input.h"

namespace varnu::cli {

class PromptLine {
 public:
  // `reader` is the session's console reader; `promptOut` takes the prompt
  // when there is no line editor; `complete` offers Tab's candidates.
  PromptLine(platform::LineReader& reader, base::Writer& promptOut,
             platform::Completer complete);

  // Shows `prompt` and reads one line; a line read with the editor joins
  // this session's history.
  platform::TerminalLine read(const base::Context& ctx, std::string_view prompt);

 private:
  platform::LineReader& reader_;
  base::Writer& promptOut_;
  std::unique_ptr<platform::LineEditor> editor_;
};

// The candidates for a slash command being typed: the words of `commands`
// that begin with `before`, each followed by a space.
platform::Completion completeCommandWord(std::string_view before,
                                         std::span<const std::string_view> commands);

}  // namespace varnu::cli
