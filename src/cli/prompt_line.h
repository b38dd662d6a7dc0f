// The main prompt of an interactive loop (the workbench, project chat): line
// editing with history and completion when the console allows it, else the
// console line reader exactly as before. Typed-word confirmations never read
// here.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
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

// What an interactive loop does after handling a line.
enum class AfterLine { kGoOn, kLeave };
using LineHandler = std::function<base::Result<AfterLine>(const std::string& line)>;

// The interactive loop of a session: shows `label`, reads a line and hands it
// to `handle`, until `handle` says leave or the input ends. An interrupt ends
// the loop with its error. A line whose handling failed is shown on `errors`
// (secrets masked, made safe for the terminal) and the session goes on; a
// failure that is itself the end of the input ends the loop quietly.
base::Status runPromptLoop(const base::Context& ctx, PromptLine& prompt, std::string_view label,
                           base::Writer& errors, const LineHandler& handle);

// The candidates for a slash command being typed: the words of `commands`
// that begin with `before`, each followed by a space.
platform::Completion completeCommandWord(std::string_view before,
                                         std::span<const std::string_view> commands);

}  // namespace varnu::cli
