// The POSIX meaning of the program's file words (file_kinds.h), for the
// platform layer's own files only.
#pragma once

#include <sys/stat.h>

#include "platform/file_kinds.h"

namespace varnu::platform::posix {

// open(2) flags for `how` (O_CLOEXEC is added by the callers that open).
int openFlags(OpenMode how);
EntryType entryTypeOfMode(mode_t mode);
FileStatus statusOf(const struct stat& st);

}  // namespace varnu::platform::posix
