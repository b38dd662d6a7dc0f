#include "cli/undo.h"

#include "base/terminal_text.h"

namespace varnu::cli {

base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  platform::LineReader* reader, Streams& io) {
  project::UndoPreview preview = VARNU_TRY(project::PreviewUndo(root));
  std::string text = "Undo last approved edit";
  if (preview.count >= 2) text += " \u00b7 " + std::to_string(preview.count) + " saved batches";
  text += '\n';
  for (const auto& change : preview.changes) {
    if (change.Remove && !change.MovePartner.empty()) {
      text += "Move " + base::terminalText(change.Path) + " to " +
              base::terminalText(change.MovePartner) + "\n";
    } else if (change.Remove) {
      text += "Remove " + base::terminalText(change.Path) + "\n";
    }
    text += base::terminalText(change.Diff);
  }
  VARNU_CHECK(io.out.write(text));
  if (!platform::confirmWord(ctx, reader, "Type UNDO to restore this batch: ", "UNDO")) {
    VARNU_CHECK(io.out.write("Undo cancelled.\n"));
    if (auto err = ctx.err()) return base::fail(*err);
    return UndoResult{};
  }
  VARNU_CHECK(project::Undo(root, preview.id));
  VARNU_CHECK(io.out.write("Restored the files affected by the last approved edit.\n"));
  return UndoResult{preview.id, preview.count, std::move(preview.changes)};
}

base::Status undoCommand(const base::Context& ctx, platform::LineReader* reader, Streams& io) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  VARNU_CHECK(undoLast(ctx, root, reader, io));
  return {};
}

}  // namespace varnu::cli
