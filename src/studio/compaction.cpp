/*
 * Replaces a workbench transcript with short notes after saving it under a fresh name. Compact
 * first checks its input, then saves, and only then touches the caller's history and notes. An
 * error on the way therefore leaves both as they were.
 */
#include "studio/compaction.h"

#include "base/random.h"
#include "os/local_time.h"
#include "wire/workbench_history.h"

namespace varnu::studio {

const base::RecordCodec<CompactedWorkbench>& CompactedWorkbench::jsonCodec() {
  static const auto codec = base::RecordCodec<CompactedWorkbench>("CompactedWorkbench")
                                .field("notes", &CompactedWorkbench::Notes)
                                .field("checkpoint", &CompactedWorkbench::Checkpoint);
  return codec;
}

base::Result<std::string> checkpointName(std::time_t now) {
  std::tm local = os::localCalendarTime(now);
  // The format gives 19 characters for a four-digit year, so the buffer has room to spare.
  char time[32];
  std::strftime(time, sizeof time, "%Y-%m-%d %H-%M-%S", &local);
  // The random suffix keeps apart two checkpoints made within the same second.
  std::string suffix = VARNU_TRY(base::secureRandomBytes(8));
  return "Before compaction " + std::string(time) + " " + base::hexEncode(suffix);
}

base::Result<CompactedWorkbench> Compact(const SessionStore& store,
                                         std::vector<wire::Message>& history, std::string& notes,
                                         const std::vector<std::string>& selections,
                                         std::string_view draft) {
  auto pinned = wire::NormalizeWorkbenchNotes(draft);
  if (!pinned || pinned->empty()) {
    return base::fail("save a draft between 1 and 2,048 bytes to compact the workbench");
  }
  if (history.empty()) return base::fail("there is no transcript to compact");
  const std::string name = VARNU_TRY(checkpointName(std::time(nullptr)));
  // Must run before the two assignments below, since it stores the old notes and history.
  SessionInfo saved = VARNU_TRY(Save(store, name, history, selections, notes));
  // Copied here because the same text is moved into the result afterwards.
  notes = *pinned;
  history.clear();
  return CompactedWorkbench{std::move(*pinned), std::move(saved.Name)};
}

}  // namespace varnu::studio
