// The undo command: shows the newest saved batch inverted, asks for UNDO and
// restores the files it changed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/dispatch.h"
#include "platform/root_dir.h"
#include "platform/terminal_input.h"
#include "project/transaction/undo_history.h"

namespace varnu::cli {

// What an undo showed (and, when confirmed, restored).
struct UndoResult {
  std::string id;
  size_t count = 0;
  std::vector<project::UndoChange> changes;
};

// Previews the newest batch, asks for UNDO through `reader` (none: never
// confirmed) and undoes it. Declining returns the context's error.
base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  platform::LineReader* reader, Streams& io);

// varnu undo, in the current folder.
base::Status undoCommand(const base::Context& ctx, platform::LineReader* reader, Streams& io);

}  // namespace varnu::cli
