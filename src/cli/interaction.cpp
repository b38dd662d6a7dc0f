/*
 * Binds the command flows to a terminal through two streams and an optional line reader. The
 * printers for proposals and applied changes are free functions over a writer, so they also work
 * without this class, which hands them its output stream. Each printer builds its whole text first
 * and writes it once, so a plan whose changes cannot be computed prints nothing.
 */
#include "cli/interaction.h"

#include "base/terminal_text.h"
#include "wire/event_stream.h"

namespace varnu::cli {

base::Context withQueueProgress(const base::Context& ctx, Interaction& ui) {
  // The hook holds a reference to ui, so ui must outlive the returned context and whatever may
  // still report progress through it.
  wire::QueueProgressHook hook = [&ui](std::string_view line) { ui.queueProgress(line); };
  return ctx.withValue(wire::queueProgressKey, std::move(hook));
}

// The streams are kept by reference and must outlive this object. The reader is owned and may be
// null, which makes canConfirm() false.
TerminalInteraction::TerminalInteraction(Streams& io,
                                         std::unique_ptr<platform::LineReader> reader)
    : io_(io), reader_(std::move(reader)) {}

base::Status TerminalInteraction::print(std::string_view text) { return io_.out.write(text); }

base::Status TerminalInteraction::notice(std::string_view text) { return io_.err.write(text); }

void TerminalInteraction::answerFragment(std::string_view fragment) {
  // The answer is collected by the caller either way; a failed write to the
  // terminal must not abandon the exchange.
  (void)io_.out.write(base::terminalText(fragment));
}

base::Status TerminalInteraction::answerEnd() { return io_.out.write("\n"); }

void TerminalInteraction::queueProgress(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)io_.err.write(text);
}

base::Status TerminalInteraction::showProposal(const project::EditPlan& plan) {
  return printProposal(plan, io_.out);
}

base::Status TerminalInteraction::showApplied(const std::vector<project::Change>& applied) {
  return printApplied(applied, io_.out);
}

bool TerminalInteraction::confirm(const base::Context& ctx, std::string_view prompt,
                                  std::string_view word) {
  // The pointer may be null here: the case without a console is left to confirmWord, whereas
  // answer() tests for it itself.
  return platform::confirmWord(ctx, reader_.get(), prompt, word, io_.err);
}

std::optional<std::string> TerminalInteraction::answer(const base::Context& ctx,
                                                       std::string_view prompt) {
  if (!reader_) return std::nullopt;
  // As for a typed word: only what was typed after the prompt counts.
  platform::discardTypedAhead(*reader_);
  (void)io_.err.write(prompt);
  platform::TerminalLine line = platform::terminalLine(ctx, *reader_);
  // The context is tested after the read as well, so a line that arrives together with a
  // cancellation is dropped. An empty line typed by the user is still an answer and comes back as
  // an empty string, not as nullopt.
  if (line.error || ctx.done()) return std::nullopt;
  return line.text;
}

base::Status printProposal(const project::EditPlan& plan, base::Writer& out) {
  std::vector<project::Change> changes = VARNU_TRY(plan.workspaceChanges());
  std::string text;
  if (!plan.Summary.empty()) text += base::terminalText(plan.Summary) + "\n";
  for (const project::Change& change : changes) {
    // A move is two changes. For a.txt to b.txt, the one with Remove set adds the line "Move a.txt
    // to b.txt" and its diff, the other just its diff.
    if (change.Remove) text += removalLine(change.Path(), change.Partner);
    text += base::terminalText(change.Diff());
  }
  return out.write(text);
}

std::string removalLine(std::string_view path, std::string_view partner) {
  if (partner.empty()) return "Remove " + base::terminalText(path) + "\n";
  return "Move " + base::terminalText(path) + " to " + base::terminalText(partner) + "\n";
}

base::Status printApplied(const std::vector<project::Change>& applied, base::Writer& out) {
  std::string text;
  for (const project::Change& change : applied) {
    const std::string path = base::terminalText(change.Path());
    // Both halves of a move name a partner, but the removing half alone prints. Moving a.txt to
    // b.txt thus gives one line, and the entry for b.txt is skipped instead of being reported as a
    // file of its own.
    if (!change.Partner.empty()) {
      if (change.Remove) {
        text += "Moved " + path + " to " + base::terminalText(change.Partner) + "\n";
      }
      continue;
    }
    const char* label = change.Remove   ? "Removed"
                        : change.Create ? "Created"
                                               : "Updated";
    text += std::string(label) + " " + path + "\n";
  }
  return out.write(text);
}

}  // namespace varnu::cli
