// Temporaries that a killed writer leaves behind, and the sweep that removes
// them without touching a live writer's.
//
// A save killed between creating its temporary and renaming it away
// (SIGKILL, a power cut) leaves the temporary, with all it held, for good. In
// a folder that several processes write at once without a common lock, the
// name alone cannot tell such a leftover from a file that another process is
// still writing. So a writer holds an advisory lock on its temporary for as
// long as the name is its own (createLockedTempFile), and the sweep removes
// only temporaries of the pattern that nobody holds.
//
//   LockedTempFile tmp = VARNU_TRY(createLockedTempFile(dir, ".session-*"));
//   ... write tmp.file, rename tmp.file.path() away, tmp.file.release() ...
//   VARNU_CHECK(sweepStaleTemporaries(dir, ".session-*"));   // at the next use
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace varnu::platform {

struct LockedTempFile {
  // A second descriptor of the file: the lock lasts until it is closed, also
  // after `file` handed its own descriptor over and closed it. Declared first,
  // so that the name goes before the lock does.
  UniqueFd lock;
  TempFile file;
};

// createTempFile with the file locked before it is used. A sweep that removed
// the name between its creation and the lock is noticed, and another name is
// made.
base::Result<LockedTempFile> createLockedTempFile(const std::string& dir, std::string_view pattern);

// Removes from `dir` the regular files whose names createTempFile makes from
// `pattern` and that no process holds locked: those of writers that ended
// before renaming them away. A missing folder has nothing to sweep.
base::Status sweepStaleTemporaries(const std::string& dir, std::string_view pattern);

}  // namespace varnu::platform
