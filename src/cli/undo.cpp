/*
 * Restores the last approved edit after showing it and getting a decision. undoReview keeps the
 * order of preview, decision, restore and report for whichever face it is given, while the
 * terminal face prints the diffs and asks for UNDO. Ending or discarding returns an empty result
 * and leaves the project as it was.
 */
#include "cli/undo.h"

#include "base/terminal_text.h"

namespace varnu::cli {

base::Result<UndoResult> undoReview(const base::Context& ctx, const platform::RootDir& root,
                                    UndoFace& face, Workbench* workbench) {
  project::UndoPreview preview = VARNU_TRY(project::PreviewUndo(root));
  VARNU_CHECK(face.preview(preview));
  switch (VARNU_TRY(face.decide(ctx))) {
    // Ends without a word to the face, whereas a discard is reported through discarded().
    case UndoDecision::kEnd:
      return UndoResult{};
    case UndoDecision::kDiscard:
      VARNU_CHECK(face.discarded());
      VARNU_CHECK(ctx.check());
      return UndoResult{};
    case UndoDecision::kUndo:
      break;
  }
  VARNU_CHECK(ctx.check());
  // Passing the previewed identifier ties the restore to the batch the user was shown.
  VARNU_CHECK(project::Undo(root, preview.id));
  // Recorded only after the restore succeeded, and before undone(), so a failed message to the
  // user does not lose the entry. The workbench may be null.
  if (workbench) workbench->record(kUndoPrompt, kUndoReply);
  VARNU_CHECK(face.undone());
  return UndoResult{preview.id, preview.count, std::move(preview.changes)};
}

namespace {

class terminalUndoFace final : public UndoFace {
 public:
  explicit terminalUndoFace(Interaction& ui) : ui_(ui) {}

  base::Status preview(const project::UndoPreview& preview) override {
    std::string text = "Undo last approved edit";
    // The count appears only from two batches on: 1 leaves the plain heading, 3 adds "3 saved
    // batches".
    if (preview.count >= 2) {
      text += " \u00b7 " + std::to_string(preview.count) + " saved batches";
    }
    text += '\n';
    for (const project::UndoChange& change : preview.changes) {
      if (change.Remove) text += removalLine(change.Path, change.Partner);
      text += base::terminalText(change.Diff);
    }
    return ui_.print(text);
  }
  base::Result<UndoDecision> decide(const base::Context& ctx) override {
    // This face never answers kEnd; whatever confirm does not accept becomes a discard.
    return ui_.confirm(ctx, "Type UNDO to restore this batch: ", "UNDO") ? UndoDecision::kUndo
                                                                         : UndoDecision::kDiscard;
  }
  base::Status discarded() override { return ui_.print("Undo cancelled.\n"); }
  base::Status undone() override { return ui_.print(std::string(kUndoReply) + "\n"); }

 private:
  Interaction& ui_;
};

}  // namespace

base::Result<UndoResult> undoLast(const base::Context& ctx, const platform::RootDir& root,
                                  Interaction& ui, Workbench* workbench) {
  terminalUndoFace face(ui);
  return undoReview(ctx, root, face, workbench);
}

base::Status undoCommand(const base::Context& ctx, const std::vector<std::string>& args,
                         Streams& io) {
  // The first argument is the command's own name, so a size of 1 means that nothing was added.
  if (args.size() != 1) return base::fail("usage: varnu undo");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, platform::terminalReader());
  VARNU_CHECK(undoLast(ctx, root, ui));
  return {};
}

}  // namespace varnu::cli
