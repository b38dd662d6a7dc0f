// The undo review, written once for every face: the newest saved batch is
// shown inverted, the face decides, and on its word the files it changed are
// restored and the exchange recorded. The terminal answers with a typed UNDO
// (the undo command and the workbench's /undo), the editor with one decision
// line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"
#include "project/transaction/undo_history.h"

namespace varnu::cli {

// The exchange an undo adds to a conversation.
inline constexpr std::string_view kUndoPrompt = "Undo the last approved edit.";
inline constexpr std::string_view kUndoReply =
    "Restored the files affected by the last approved edit.";

// What an undo restored (empty when it was not confirmed).
struct UndoResult {
  std::string id;
  size_t count = 0;
  std::vector<project::UndoChange> changes;
};

// A face's answer to "undo this batch?".
enum class UndoDecision { kUndo, kDiscard, kEnd };

class UndoFace {
 public:
  virtual ~UndoFace() = default;
  virtual base::Status preview(const project::UndoPreview& preview) = 0;
  virtual base::Result<UndoDecision> decide(const base::Context& ctx) = 0;
  virtual base::Status discarded() = 0;
  // The batch was restored; the exchange is already recorded.
  virtual base::Status undone() = 0;
};

// Previews the newest batch and undoes it on the face's word, recording the
// exchange in `workbench` if given. Discarding returns the context's error,
// if any; the end of the face's input changes nothing.
base::Result<UndoResult> undoReview(const base::Context& ctx, const platform::RootDir& root,
                                    UndoFace& face, Workbench* workbench);

// The terminal's undo: the preview printed, UNDO typed.
base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  Interaction& ui, Workbench* workbench = nullptr);

// varnu undo, in the current folder.
base::Status undoCommand(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io);

}  // namespace varnu::cli
