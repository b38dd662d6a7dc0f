/*
 * Saves by writing a temporary file in the target's own folder and renaming it over the target,
 * since a rename cannot cross file systems.
 */
#include "platform/atomic_save.h"

#include "platform/stale_temps.h"

namespace varnu::platform {

base::Status saveFileAtomically(const std::string& path, std::string_view bytes,
                                const AtomicSaveOptions& options) {
  auto before = [&](WriteStep step) -> base::Status {
    return options.beforeStep ? options.beforeStep(step) : base::Status{};
  };
  const std::string folder = folderOf(path);
  LockedTempFile locked;
  if (options.lockTemp) {
    locked = VARNU_TRY(createLockedTempFile(folder, options.tempPattern));
  } else {
    locked.file = VARNU_TRY(createTempFile(folder, options.tempPattern));
  }
  TempFile& tmp = locked.file;
  // The hook goes along for the steps inside writeSyncClose; this function runs it itself only for
  // the last two.
  VARNU_CHECK(writeSyncClose(tmp.takeFile(), tmp.path(), bytes,
                             {.mode = options.mode, .beforeStep = options.beforeStep}));
  // An error from the hook returns here, with the target still untouched.
  VARNU_CHECK(before(WriteStep::kRename));
  VARNU_CHECK(renameFile(tmp.path(), path));
  tmp.release();
  VARNU_CHECK(before(WriteStep::kSyncFolder));
  return fsyncDir(folder);
}

}  // namespace varnu::platform
