/*
 * Reads the lines of an interactive session and drives the loop that handles them. How lines are
 * read is settled once, at construction: through a line editor if one opens, else through the
 * plain reader. The loop treats the end of input as a normal finish.
 */
#include "cli/prompt_line.h"

#include "base/terminal_text.h"
#include "studio/secret_mask.h"

namespace varnu::cli {

// Both references must outlive this object. A null editor_ is a normal state that read() tests
// for.
PromptLine::PromptLine(platform::LineReader& reader, base::Writer& promptOut,
                       platform::Completer complete)
    : reader_(reader),
      promptOut_(promptOut),
      editor_(platform::LineEditor::open(std::move(complete))) {}

platform::TerminalLine PromptLine::read(const base::Context& ctx, std::string_view prompt) {
  if (!editor_) {
    // A prompt that cannot be shown becomes the line's error, and no input is consumed.
    if (base::Status shown = promptOut_.write(prompt); !shown) {
      return platform::TerminalLine{"", shown.error()};
    }
    return platform::terminalLine(ctx, reader_);
  }
  platform::TerminalLine line = editor_->readLine(ctx, prompt);
  // Failed reads and empty lines stay out of the history.
  if (!line.error && !line.text.empty()) editor_->addHistory(line.text);
  return line;
}

base::Status runPromptLoop(const base::Context& ctx, PromptLine& prompt, std::string_view label,
                           base::Writer& errors, const LineHandler& handle) {
  for (;;) {
    VARNU_CHECK(ctx.check());
    platform::TerminalLine line = prompt.read(ctx, label);
    // Checked again because the read may wait for long: after an interrupt the context's error is
    // returned and the line is not handled.
    VARNU_CHECK(ctx.check());
    if (line.error) {
      if (line.error->kind() == base::ErrorKind::kEndOfInput) return {};
      return base::fail(*line.error);
    }
    base::Result<AfterLine> done = handle(line.text);
    if (done) {
      if (*done == AfterLine::kLeave) return {};
      continue;
    }
    if (base::errorIs(done.error(), base::ErrorKind::kEndOfInput)) return {};
    // Secrets are masked in the raw message, before sanitising can alter the text the masker looks
    // at. A failed write ends the loop.
    VARNU_CHECK(
        errors.write(base::terminalText(studio::maskSecrets(done.error().message())) + "\n"));
  }
}

platform::Completion completeCommandWord(std::string_view before,
                                         std::span<const std::string_view> commands) {
  platform::Completion offered;
  // With "/help" among the commands, "/he" offers "/help ", while "he" and "/help x" offer
  // nothing: a space means the command word is finished.
  if (!before.starts_with('/') || before.find(' ') != std::string_view::npos) return offered;
  for (std::string_view word : commands) {
    if (word.starts_with(before)) offered.candidates.push_back(std::string(word) + " ");
  }
  return offered;
}

}  // namespace varnu::cli
