/*
 * Turns answer fragments and queue lines into events; the first failed write is stored, cancels
 * the current context and makes later calls drop their events without writing.
 */
#include "cli/editor/editor_interaction.h"

namespace varnu::cli {

void EditorInteraction::answerFragment(std::string_view fragment) {
  if (stream_) emitOrCancel({.Kind = "delta", .Text = std::string(fragment)});
}

void EditorInteraction::queueProgress(std::string_view line) {
  emitOrCancel({.Kind = "queue", .Text = std::string(line)});
}

void EditorInteraction::emitOrCancel(const editorEvent& event) {
  if (writeError_) return;
  base::Status written = events_.emit(event);
  if (written) return;
  writeError_ = written.error();
  cancel_.cancel();
}

}  // namespace varnu::cli
