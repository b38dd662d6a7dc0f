// saveFileAtomically: replaces a file as a whole, so that a reader or a crash
// sees either the old content or the new one, never a mix or a torn file.
//
//   VARNU_CHECK(saveFileAtomically(settingsPath, json, {.tempPattern = "terminal-*.json"}));
//
// The steps: a temporary file beside the target (random name, exclusive,
// 0600), write, sync, close, rename over the target, sync the folder. The
// rename is the moment of replacement; every failure before it leaves the old
// file as it was and removes the temporary file. A failure of the folder sync
// comes after the replacement and is still reported: the new name may not
// survive a crash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_kinds.h"
#include "platform/files.h"

namespace varnu::platform {

struct AtomicSaveOptions {
  // The temporary file's name in the target's folder: the last "*" becomes a
  // random string. Recovery and clean-up code recognise their files by it.
  std::string_view tempPattern = ".varnu-save-*";
  // Permission bits of the saved file, exactly; absent: 0600.
  std::optional<FileMode> mode;
  // Run before each step (WriteStep::kWrite to kSyncFolder).
  WriteStepHook beforeStep;
  // The temporary is locked until it is renamed (stale_temps.h), so that a
  // sweep of a killed save's leftovers in a folder that several processes
  // write without a common lock never takes a live save's file.
  bool lockTemp = false;
};

base::Status saveFileAtomically(const std::string& path, std::string_view bytes,
                                const AtomicSaveOptions& options = {});

}  // namespace varnu::platform
