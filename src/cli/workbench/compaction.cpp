// /compact: model-drafted notes in place of the transcript, after the user
// reviewed the draft and the transcript was saved as a checkpoint.
#include "base/terminal_text.h"
#include "cli/workbench/workbench_session.h"
#include "studio/session_store.h"
#include "studio/workbench_notes.h"

namespace varnu::cli {

// Works in two confirmed stages: DRAFT allows the transcript to be sent to the model, COMPACT
// allows the result to replace it. Declining either one leaves the transcript and notes as they
// were.
base::Status compactWorkbench(const base::Context& ctx, workbenchSession& session) {
  using base::terminalText;
  const std::vector<wire::Message>& history = session.transcript.history();
  if (history.empty()) return base::fail("complete an exchange before compacting the workbench");
  const codingSession& coding = session.coding;
  // Messages alternate between prompt and reply, so 6 messages are announced as 3 exchanges.
  VARNU_CHECK(session.io.err.write(
      "Send " + std::to_string(history.size() / 2) +
      " retained exchanges, including any code quoted in them, and pinned notes to " +
      terminalText(coding.route) + "? Longer transcripts may use several model requests.\n"));
  if (!session.ui.confirm(ctx, "Type DRAFT to continue: ", "DRAFT")) {
    // A refused confirmation may come from a cancelled context, so that error is returned first; a
    // plain refusal counts as success.
    VARNU_CHECK(ctx.check());
    return {};
  }
  const std::string draft = VARNU_TRY(studio::DraftWorkbenchNotes(
      coding.connection, ctx, coding.route, session.transcript.notes(), history));
  // Only the printed copy passes through terminalText; the draft itself is what gets pinned.
  VARNU_CHECK(session.io.out.write("\n[Draft workbench notes]\n" + terminalText(draft) + "\n\n"));
  if (!session.ui.confirm(ctx, "Type COMPACT to save the transcript and pin these notes: ",
                          "COMPACT")) {
    VARNU_CHECK(ctx.check());
    return session.io.err.write("Kept the current transcript and notes.\n");
  }
  // The store is opened only after COMPACT, so a declined draft never touches it.
  studio::SessionStore store =
      VARNU_TRY(studio::OpenSessionStore(*coding.root, coding.connection.Server));
  studio::CompactedWorkbench done =
      VARNU_TRY(session.transcript.compact(store, session.selections, draft));
  return session.io.err.write("Pinned the notes. Restore the prior workbench with /resume " +
                              terminalText(done.Checkpoint) + "\n");
}

}  // namespace varnu::cli
