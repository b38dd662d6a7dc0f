// The saved-session commands of the workbench.
#include "base/quote.h"
#include "base/terminal_text.h"
#include "cli/workbench/workbench_session.h"
#include "studio/session_store.h"

namespace varnu::cli {

namespace {

using base::terminalText;

// Stores messages, selections and notes. The read-only references are not passed on, which is why
// resume cannot bring them back. The message shows the name the store returned, not the one typed.
base::Status save(workbenchSession& s, const studio::SessionStore& store,
                  std::string_view name) {
  studio::SessionInfo info = VARNU_TRY(studio::Save(store, name, s.transcript.history(),
                                                    s.selections, s.transcript.notes()));
  return s.io.err.write("Saved " + terminalText(base::quote(info.Name)) + " on this device.\n");
}

// Replaces the current conversation with a saved one, then prints its selections, notes and
// messages. Loading comes first, so an unknown or unreadable session leaves the workbench
// untouched.
base::Status resume(workbenchSession& s, const studio::SessionStore& store,
                    std::string_view name) {
  studio::SavedSession saved = VARNU_TRY(studio::Load(store, name));
  // Setting the notes can fail, so it precedes the steps that cannot; refused notes leave the
  // current messages and selections in place.
  VARNU_CHECK(s.transcript.SetNotes(saved.Notes));
  s.transcript.replaceMessages(saved.History);
  // A pending review belongs to the conversation being left and must not carry over.
  s.coding.pendingReview.reset();
  s.selections = saved.Paths;
  // Old references could name a file that the restored selections also name, or push the total
  // past the limit of eight, so they go.
  s.coding.references.clear();
  std::string notice = "Resumed " + terminalText(base::quote(saved.Info.Name)) + " \u00b7 " +
                       std::to_string(saved.Paths.size()) + " selected.\n";
  // The count printed above covers just the paths that were restored; skipped ones are reported
  // separately.
  if (saved.Skipped > 0) {
    notice += "Unavailable selections skipped (" + std::to_string(saved.Skipped) + ").\n";
  }
  VARNU_CHECK(s.io.err.write(notice));
  std::string shown;
  for (const std::string& path : saved.Paths) shown += terminalText(path) + "\n";
  if (!saved.Notes.empty()) shown += "\n[Workbench notes]\n" + terminalText(saved.Notes) + "\n";
  VARNU_CHECK(s.io.out.write(shown));
  return printWorkbenchHistory(saved.History, s.io.out);
}

// Prints one line per session, time and name split by a tab. The unnamed argument is ignored and
// exists so that the function fits the table below.
base::Status listSessions(workbenchSession& s, const studio::SessionStore& store,
                          std::string_view) {
  std::vector<studio::SessionInfo> sessions = VARNU_TRY(studio::List(store));
  if (sessions.empty()) return s.io.err.write("No saved sessions for this project.\n");
  std::string text;
  for (const studio::SessionInfo& info : sessions) {
    // "2025-03-07 14:05" in local time.
    text += studio::savedTime(info.UpdatedMs, "%Y-%m-%d %H:%M") + "\t" + terminalText(info.Name) +
            "\n";
  }
  return s.io.out.write(text);
}

base::Status deleteSession(workbenchSession& s, const studio::SessionStore& store,
                           std::string_view name) {
  VARNU_CHECK(studio::Delete(store, name));
  return s.io.err.write("Deleted the saved session.\n");
}

// One row of the table; the shared signature lets savedSession open the store once for whichever
// command runs.
struct sessionCommand {
  std::string_view word;
  base::Status (*run)(workbenchSession&, const studio::SessionStore&, std::string_view);
};

constexpr sessionCommand kSessionCommands[] = {
    {"/save", save},
    {"/resume", resume},
    {"/sessions", listSessions},
    {"/delete-session", deleteSession},
};

}  // namespace

// Opens the store for this project and server, then runs the row whose word matches exactly. An
// unopened store fails before the word is looked up.
base::Status savedSession(workbenchSession& session, std::string_view word,
                          std::string_view argument) {
  studio::SessionStore store =
      VARNU_TRY(studio::OpenSessionStore(*session.coding.root, session.coding.connection.Server));
  for (const sessionCommand& c : kSessionCommands) {
    if (c.word == word) return c.run(session, store, argument);
  }
  return base::fail("unknown saved-session command " + base::quote(word));
}

}  // namespace varnu::cli
