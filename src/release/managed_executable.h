// The launcher's one question: which application file may it start?
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::release {

// The path of the current version's application file of `product`, found
// through the record in the folder of `launcherPath` (the launcher's own
// path, links resolved) and proven against the record's digest. A file that
// cannot be hashed or differs fails with "the installed executable could not
// be verified"; the record's and the folders' errors come back as they are.
base::Result<std::string> ManagedExecutable(std::string_view product,
                                            const std::string& launcherPath);

}  // namespace varnu::release
