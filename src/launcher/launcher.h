// The launcher: starts the current installed version of its product in its
// own stead, once the version's application is proven against the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/managed_executable.h"

namespace varnu::launcher {

// Runs the product's verified application with `args` (those after the
// program name) and the launcher's console; returns the application's exit
// status, or 1 after reporting an error on standard error.
int launcherEntry(std::string_view product, const std::vector<std::string>& args);

// Starts `application` from the very file that was verified (never again by
// its path) with `args` and the launcher's console, and waits for it. Its exit
// status; -1 when a signal ended it.
base::Result<int> startVerified(const release::VerifiedExecutable& application,
                                const std::vector<std::string>& args);

}  // namespace varnu::launcher
