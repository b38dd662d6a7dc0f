// Recovery of an interrupted batch: finish it when every switch happened,
// roll back exactly the switched files otherwise, and never guess.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/root_dir.h"

namespace varnu::project {

// Takes the project lock and recovers; the result is the message to show.
base::Result<std::string> Recover(const platform::RootDir& root);
base::Result<std::string> recoverEdits(const platform::RootDir& root,
                                       const std::string& journalPath);

}  // namespace varnu::project
