// Interaction: the seam between the command flows and the face the user sees.
//
// The flows (stream an answer, show a proposal, ask for a typed word, report
// queue progress, report what was written) are written once against this
// interface. The terminal is one face; an interactive session loop and the
// editor protocol are others, each a small implementation.
//
//   TerminalInteraction ui(io, platform::terminalReader());
//   VARNU_CHECK(ui.showProposal(plan));
//   if (ui.confirm(ctx, "Type APPLY to write this change: ", "APPLY")) ...
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "platform/terminal_input.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"

namespace varnu::cli {

class Interaction {
 public:
  virtual ~Interaction() = default;

  // Text of the program's own making: results (`print`) and notices, prompts'
  // companions and empty-result messages (`notice`). Foreign text inside is
  // sanitised by the caller.
  virtual base::Status print(std::string_view text) = 0;
  virtual base::Status notice(std::string_view text) = 0;

  // One fragment of a streamed model answer, unsanitised, as it arrives; and
  // the end of that answer.
  virtual void answerFragment(std::string_view fragment) = 0;
  virtual base::Status answerEnd() = 0;

  // One queue-progress line (waiting for a GPU worker), without line end.
  virtual void queueProgress(std::string_view line) = 0;

  // An edit proposal for review (also a revised one), and the changes written
  // after its approval.
  virtual base::Status showProposal(const project::EditPlan& plan) = 0;
  virtual base::Status showApplied(const std::vector<project::Change>& applied) = 0;

  // Whether a typed word can be asked for at all.
  virtual bool canConfirm() const = 0;
  // Shows `prompt` and answers true only when the user's answer, trimmed, is
  // exactly `word`. Without a way to ask it answers false at once and shows
  // nothing; a cancelled context answers false.
  virtual bool confirm(const base::Context& ctx, std::string_view prompt,
                       std::string_view word) = 0;
  // Shows `prompt` and returns the line typed after it, trimmed and not yet
  // sanitised; nothing without a way to ask, at the end of input or on
  // cancellation. For a choice between words or a line of text.
  virtual std::optional<std::string> answer(const base::Context& ctx,
                                            std::string_view prompt) = 0;
};

// A face whose flows report through messages of its own and whose decisions
// come through a channel of its own (the editor's decision lines, an ACP
// editor's permissions): it shows nothing and asks for no typed word.
class SilentInteraction : public Interaction {
 public:
  base::Status print(std::string_view) override { return {}; }
  base::Status notice(std::string_view) override { return {}; }
  base::Status answerEnd() override { return {}; }
  base::Status showProposal(const project::EditPlan&) override { return {}; }
  base::Status showApplied(const std::vector<project::Change>&) override { return {}; }
  bool canConfirm() const override { return false; }
  bool confirm(const base::Context&, std::string_view, std::string_view) override {
    return false;
  }
  std::optional<std::string> answer(const base::Context&, std::string_view) override {
    return std::nullopt;
  }
};

// `ctx` with the queue-progress hook routed to `ui`.
base::Context withQueueProgress(const base::Context& ctx, Interaction& ui);

// The terminal face: results on standard output, notices, prompts and
// progress on standard error, typed words from the console line reader
// (absent when standard input is not a console).
class TerminalInteraction final : public Interaction {
 public:
  TerminalInteraction(Streams& io, std::unique_ptr<platform::LineReader> reader);

  base::Status print(std::string_view text) override;
  base::Status notice(std::string_view text) override;
  void answerFragment(std::string_view fragment) override;
  base::Status answerEnd() override;
  void queueProgress(std::string_view line) override;
  base::Status showProposal(const project::EditPlan& plan) override;
  base::Status showApplied(const std::vector<project::Change>& applied) override;
  bool canConfirm() const override { return reader_ != nullptr; }
  bool confirm(const base::Context& ctx, std::string_view prompt,
               std::string_view word) override;
  std::optional<std::string> answer(const base::Context& ctx, std::string_view prompt) override;

  // The console line reader, for flows that read whole lines; may be null.
  platform::LineReader* lineReader() const { return reader_.get(); }

 private:
  Streams& io_;
  std::unique_ptr<platform::LineReader> reader_;
};

// Writes the plan's summary, a "Move A to B" or "Remove A" line for each
// move source and removal, and the diff of every workspace change. Every
// text from the model or the project is sanitised.
base::Status printProposal(const project::EditPlan& plan, base::Writer& out);

// The line that names a removal: "Move A to B" when it is the source of a
// move to `partner`, else "Remove A"; the paths sanitised.
std::string removalLine(std::string_view path, std::string_view partner);

// One line per written change: "Moved A to B" for a move source, nothing for a
// move destination, else "Removed", "Created" or "Updated" and the path.
base::Status printApplied(const std::vector<project::Change>& applied, base::Writer& out);

}  // namespace varnu::cli
