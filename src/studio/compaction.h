// Compaction of a workbench: the transcript is saved as a checkpoint session
// first, then the active history is replaced by drafted notes, so the
// previous conversation can always be resumed by the checkpoint's name. The
// terminal's /compact and the editor's compact-workbench action share it.
//
//   CompactedWorkbench done = VARNU_TRY(Compact(store, history, notes, paths, draft));
//   // history is empty, notes == done.Notes; /resume done.Checkpoint restores both
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_codec.h"
#include "studio/session_store.h"
#include "wire/records.h"

namespace varnu::studio {

struct CompactedWorkbench {
  std::string Notes;       // the notes pinned in place of the history
  std::string Checkpoint;  // the saved session holding the previous workbench
  static const base::RecordCodec<CompactedWorkbench>& jsonCodec();
  bool operator==(const CompactedWorkbench&) const = default;
};

// "Before compaction 2025-03-07 14-05-09 " and 16 hexadecimal digits of
// secure random bytes: the local time of `now` and a random suffix.
base::Result<std::string> checkpointName(std::time_t now);

// Saves `history`, `selections` and the current `notes` (not the draft) as a
// checkpoint session, then pins the normalised `draft` as `notes` and empties
// `history`. Nothing changes unless the checkpoint was saved.
base::Result<CompactedWorkbench> Compact(const SessionStore& store,
                                         std::vector<wire::Message>& history, std::string& notes,
                                         const std::vector<std::string>& selections,
                                         std::string_view draft);

}  // namespace varnu::studio
