// gitOutput: the one way every Git command of the program is run.
//
//   std::string prefix = VARNU_TRY(gitOutput(ctx, root, {"rev-parse", "--show-prefix"}));
//
// The real `git` from PATH runs in the project root with fixed leading options
// (no optional locks, no file-system monitor, -C .), lazy fetching switched off,
// empty standard input and standard error discarded, under an 8-second deadline
// beneath the caller's context, with its output capped at 512 KiB.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kGitDeadline{8};
inline constexpr size_t kGitOutputLimit = 524288;

inline constexpr std::string_view kGitTooMuchOutput =
    "Git reported too many changes. Select a smaller folder or choose files individually";
inline constexpr std::string_view kGitFailed = "could not read Git changes from this project";

// Runs git with `args` after the fixed options and returns its standard output
// unchanged. Fails with kGitTooMuchOutput when more than 524,288 bytes arrive
// and with kGitFailed when git cannot run, exits non-zero, or is killed because
// the deadline passed or the caller cancelled.
base::Result<std::string> gitOutput(const base::Context& ctx, const platform::RootDir& root,
                                    const std::vector<std::string>& args);

}  // namespace varnu::project
