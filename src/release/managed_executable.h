// The launcher's one question: which application file may it start?
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace varnu::release {

// An application file proven against the installation record: the open file
// that was hashed, to be started as it is (platform::ProcessOptions::
// programFile). Its path may name another file by the time it starts; the
// path only names the program.
struct VerifiedExecutable {
  std::string path;
  platform::UniqueFd file;
};

// The current version's application file of `product`, found through the
// record in the folder of `launcherPath` (the launcher's own path, links
// resolved) and proven against the record's digest. A file that cannot be
// hashed or differs fails with "the installed executable could not be
// verified"; the record's and the folders' errors come back as they are.
base::Result<VerifiedExecutable> ManagedExecutable(std::string_view product,
                                                   const std::string& launcherPath);

}  // namespace varnu::release
