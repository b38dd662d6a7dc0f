/*
 * Keeps the workbench's messages and pinned notes, and prints a history for the terminal.
 */
#include "cli/workbench/transcript.h"

#include "base/terminal_text.h"
#include "wire/workbench_history.h"

namespace varnu::cli {

void WorkbenchTranscript::record(std::string_view prompt, std::string_view reply) {
  wire::RecordExchange(messages_, prompt, reply);
}

// Text that cannot be normalised returns its error before the assignment, so the old notes
// survive.
base::Status WorkbenchTranscript::SetNotes(std::string_view text) {
  notes_ = VARNU_TRY(wire::NormalizeWorkbenchNotes(text));
  return {};
}

base::Result<studio::CompactedWorkbench> WorkbenchTranscript::compact(
    const studio::SessionStore& store, const std::vector<std::string>& selections,
    std::string_view draft) {
  return studio::Compact(store, messages_, notes_, selections, draft);
}

base::Status printWorkbenchHistory(const std::vector<wire::Message>& messages,
                                   base::Writer& out) {
  std::string text;
  for (size_t i = 0; i < messages.size(); ++i) {
    // The speaker is told by position, not by a stored role: messages 0, 2 and 4 are the user's,
    // so the list must start with a prompt and alternate.
    text += i % 2 == 0 ? "\n[You]\n" : "\n[Varnu]\n";
    text += base::terminalText(messages[i].Content);
    text += '\n';
  }
  return out.write(text);
}

}  // namespace varnu::cli
