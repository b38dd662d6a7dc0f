#include "cli/undo.h"

#include "base/terminal_text.h"

namespace varnu::cli {

base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  Interaction& ui) {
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
  VARNU_CHECK(ui.print(text));
  if (!ui.confirm(ctx, "Type UNDO to restore this batch: ", "UNDO")) {
    VARNU_CHECK(ui.print("Undo cancelled.\n"));
    if (auto err = ctx.err()) return base::fail(*err);
    return UndoResult{};
  }
  VARNU_CHECK(project::Undo(root, preview.id));
  VARNU_CHECK(ui.print("Restored the files affected by the last approved edit.\n"));
  return UndoResult{preview.id, preview.count, std::move(preview.changes)};
}

base::Status undoCommand(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io) {
  if (args.size() != 1) return base::fail("usage: varnu undo");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, platform::terminalReader());
  VARNU_CHECK(undoLast(ctx, root, ui));
  return {};
}

}  // namespace varnu::cli
