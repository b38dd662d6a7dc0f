// The launcher: starts the current installed version of its product in its
// own stead, once the version's application is proven against the record.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "release/managed_executable.h"

namespace varnu::launcher {

// Where the launcher's error goes: bytes for standard error, or a message box
// with a title and a text. The program's own are systemErrorOutput(); tests
// put theirs in its stead.
struct ErrorOutput {
  std::function<void(std::string_view bytes)> standardError;
  std::function<void(std::string_view title, std::string_view text)> dialog;
};

// Standard error (descriptor 2) and platform::showErrorDialog.
ErrorOutput systemErrorOutput();

// Reports `message` as the launcher of `product` does, sanitised: the desktop
// application, started from the desktop, in a message box titled "Varnu
// Studio"; every other product as one "varnu:" line on standard error.
void reportError(std::string_view product, std::string_view message, const ErrorOutput& out);

// Runs the product's verified application with `args` (those after the
// program name) and the launcher's console; returns the application's exit
// status, or 1 after reporting an error through `out`.
int launcherEntry(std::string_view product, const std::vector<std::string>& args,
                  const ErrorOutput& out = systemErrorOutput());

// Starts `application` from the very file that was verified (never again by
// its path) with `args` and the launcher's console, and waits for it. Its exit
// status; -1 when a signal ended it.
base::Result<int> startVerified(const release::VerifiedExecutable& application,
                                const std::vector<std::string>& args);

}  // namespace varnu::launcher
