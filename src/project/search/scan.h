// The bounded project scan: which files take part in local search, and the
// walk that reads each of them once under entry, byte and time budgets.
//
//   bool limited = VARNU_TRY(scanSources(ctx, root, {}, [&](const base::Context& scanCtx,
//       std::string_view path, std::string_view text, bool readable) {
//     ...                       // text is valid only during the call
//     return true;              // false ends the scan (marked limited)
//   }));
//
// Inside a Git work tree the files come from Git's list (tracked and untracked,
// not ignored, below the project folder); elsewhere from a walk of the folder
// that follows no links. Paths named by the caller are read first, so the
// budgets never exclude them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kScanDeadline{8};
inline constexpr size_t kScanEntryLimit = 12000;
inline constexpr uint64_t kScanByteBudget = 67108864;
inline constexpr size_t kScanFileCap = 524288;

inline constexpr std::string_view kGitListFailed =
    "could not list files for this Git project. Try opening a smaller folder";

// Called once per scanned file with the scan context, the project-relative
// path, the text (empty when not readable) and whether the whole file was read
// as valid text within the caps. Returns whether the scan goes on.
using ScanVisit = std::function<bool(const base::Context& ctx, std::string_view path,
                                     std::string_view text, bool readable)>;

// How a scan shares its work; the outcome never depends on it.
struct ScanOptions {
  // Threads that read and match files besides the caller's: the second core
  // of a small machine. 0 keeps the whole scan on the caller's thread.
  size_t helpers = 1;
};

// Lower-cased path -> path as written.
using ExplicitPaths = std::map<std::string, std::string>;

// True when the path may take part in search: approved, valid text, and no
// element named dist, .venv, .cache, target, vendor, __pycache__ or
// node_modules (in any letter case).
bool searchPath(std::string_view path);

// Runs the scan. Returns whether it was limited (a budget, the deadline, or
// the visit function ended it early), or the error that ended it; the caller's
// cancellation always wins. The visit runs on the caller's thread, file after
// file.
base::Result<bool> scanSources(const base::Context& ctx, const platform::RootDir& root,
                               const ExplicitPaths& explicitPaths, const ScanVisit& visit);

}  // namespace varnu::project
