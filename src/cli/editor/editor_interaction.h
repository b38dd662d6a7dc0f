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

class EditorInteraction final : public SilentInteraction {
 public:
  // `stream`: answer fragments become `delta` events. A failed event write
  // cancels `cancelOnWriteError` and is kept as writeError().
  EditorInteraction(eventEmitter& events, base::Context cancelOnWriteError, bool stream)
      : events_(events), cancel_(std::move(cancelOnWriteError)), stream_(stream) {}

  void answerFragment(std::string_view fragment) override;
  void queueProgress(std::string_view line) override;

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
