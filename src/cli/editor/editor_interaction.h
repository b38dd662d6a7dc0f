// The editor face of the command flows: answer fragments and queue progress
// become events; nothing else is shown (each flow puts its results into
// its own event) and no typed word is ever given, since the editor decides
// through decision lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/editor/editor_io.h"
#include "cli/interaction.h"

namespace varnu::cli {

class EditorInteraction final : public Interaction {
 public:
  // `stream`: answer fragments become `delta` events. A failed event write
  // cancels `cancelOnWriteError` and is kept as writeError().
  EditorInteraction(eventEmitter& events, base::Context cancelOnWriteError, bool stream)
      : events_(events), cancel_(std::move(cancelOnWriteError)), stream_(stream) {}

  base::Status print(std::string_view) override { return {}; }
  base::Status notice(std::string_view) override { return {}; }
  void answerFragment(std::string_view fragment) override;
  base::Status answerEnd() override { return {}; }
  void queueProgress(std::string_view line) override;
  base::Status showProposal(const project::EditPlan&) override { return {}; }
  base::Status showApplied(const std::vector<project::Change>&) override { return {}; }
  bool canConfirm() const override { return false; }
  bool confirm(const base::Context&, std::string_view, std::string_view) override {
    return false;
  }
  std::optional<std::string> answer(const base::Context&, std::string_view) override {
    return std::nullopt;
  }

  // Where fragments go from now on: a failed write cancels `ctx`.
  void streamInto(base::Context ctx) { cancel_ = std::move(ctx); }
  // The first failed event write, if any.
  const std::optional<base::Error>& writeError() const { return writeError_; }

 private:
  void emitOrCancel(const editorEvent& event);

  eventEmitter& events_;
  base::Context cancel_;
  bool stream_;
  std::optional<base::Error> writeError_;
};

}  // namespace varnu::cli
