#include "cli/prompt_line.h"

namespace varnu::cli {

PromptLine::PromptLine(platform::LineReader& reader, base::Writer& promptOut,
                       platform::Completer complete)
    : reader_(reader),
      promptOut_(promptOut),
      editor_(platform::LineEditor::open(std::move(complete))) {}

platform::TerminalLine PromptLine::read(const base::Context& ctx, std::string_view prompt) {
  if (!editor_) {
    if (base::Status shown = promptOut_.write(prompt); !shown) {
      return platform::TerminalLine{"", shown.error()};
    }
    return platform::terminalLine(ctx, reader_);
  }
  platform::TerminalLine line = editor_->readLine(ctx, prompt);
  if (!line.error && !line.text.empty()) editor_->addHistory(line.text);
  return line;
}

platform::Completion completeCommandWord(std::string_view before,
                                         std::span<const std::string_view> commands) {
  platform::Completion offered;
  if (!before.starts_with('/') || before.find(' ') != std::string_view::npos) return offered;
  for (std::string_view word : commands) {
    if (word.starts_with(before)) offered.candidates.push_back(std::string(word) + " ");
  }
  return offered;
}

}  // namespace varnu::cli
