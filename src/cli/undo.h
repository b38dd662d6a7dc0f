// The undo command: shows the newest saved batch inverted, asks for UNDO and
// restores the files it changed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"
#include "project/transaction/undo_history.h"

namespace varnu::cli {

// What an undo showed (and, when confirmed, restored).
struct UndoResult {
  std::string id;
  size_t count = 0;
  std::vector<project::UndoChange> changes;
};

// Previews the newest batch, asks `ui` for UNDO and undoes it. Declining
// returns the context's error, if any.
base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  Interaction& ui);

// varnu undo, in the current folder.
base::Status undoCommand(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io);

}  // namespace varnu::cli
