// Opening a path with POSIX open flags, for the platform layer's own files
// only (a lock file's open); everything above speaks files.h.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"
#include "platform/fd.h"

namespace varnu::platform {

// Opens `path` with open(2) `flags` (O_CLOEXEC is always added) and `mode`
// for a creation. Errors read "open PATH: reason".
base::Result<UniqueFd> openWithFlags(const std::string& path, int flags, mode_t mode = 0);

}  // namespace varnu::platform
