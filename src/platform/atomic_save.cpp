#include "platform/atomic_save.h"

namespace varnu::platform {

base::Status saveFileAtomically(const std::string& path, std::string_view bytes,
                                const AtomicSaveOptions& options) {
  auto before = [&](WriteStep step) -> base::Status {
    return options.beforeStep ? options.beforeStep(step) : base::Status{};
  };
  const std::string folder = folderOf(path);
  TempFile tmp = VARNU_TRY(createTempFile(folder, options.tempPattern));
  VARNU_CHECK(writeSyncClose(tmp.takeFile(), tmp.path(), bytes,
                             {.mode = options.mode, .beforeStep = options.beforeStep}));
  VARNU_CHECK(before(WriteStep::kRename));
  VARNU_CHECK(renameFile(tmp.path(), path));
  tmp.release();
  VARNU_CHECK(before(WriteStep::kSyncFolder));
  return fsyncDir(folder);
}

}  // namespace varnu::platform
