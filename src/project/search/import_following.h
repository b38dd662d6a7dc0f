// Import following: the best ranked ranges are extended with short ranges
// around the declarations, in the project's own files, of the names they
// import and use.
//
//   std::vector<ContextMatch> list = expandContextImports(ctx, root, ranked, scanned);
//   // the head group, then imported declarations (ImportedBy, Symbol), then the rest
//
// Only files the scan listed are read (so no folder is ever listed here, and
// nothing outside the project is opened), at most 24 of them, within 2
// seconds; following never fails the suggestion.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/root_dir.h"
#include "project/search/context_ranking.h"
#include "project/search/imports.h"
#include "project/selection/snapshot.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kImportFollowingTime{2};
inline constexpr int kMaxImportReads = 24;
inline constexpr int kImportLevels = 2;
inline constexpr size_t kMaxRelatedRanges = 4;
inline constexpr int kMaxFollowAttempts = 24;
inline constexpr size_t kImportReadLimit = 524288;
// Declaration snippets are cut to this many code points.
inline constexpr size_t kDeclarationSnippet = 180;

// The state of one expansion.
class contextImports {
 public:
  // `scanned`: lower-cased path -> path as scanned. `ctx` should already hold
  // the expansion's time limit.
  contextImports(const base::Context& ctx, const platform::RootDir& root,
                 const std::map<std::string, std::string>& scanned);

  // The file as read (cached), or an empty snapshot when it was not scanned,
  // the context ended or the read budget is spent.
  const Snapshot& read(std::string_view path);
  // The new ranges for one range, at most four.
  std::vector<ContextMatch> related(const ContextMatch& range);
  // The declaration of `name` imported by `importer` from `module`.
  std::optional<ContextMatch> follow(std::string_view importer, std::string_view extension,
                                     std::string_view module, std::string_view name);
  // The files an import of `importer` (with that extension) may refer to.
  std::vector<std::string> candidates(std::string_view importer, std::string_view extension,
                                      std::string_view module);

  int reads() const { return reads_; }
  // Lower-cased paths already in the result; follow skips them.
  std::set<std::string> inResult;

 private:
  base::Context ctx_;
  const platform::RootDir& root_;
  const std::map<std::string, std::string>& scanned_;
  std::map<std::string, Snapshot> cache_;
  int reads_ = 0;
  std::optional<std::string> modulePath_;  // of go.mod, once read
  Snapshot empty_;
};

// The final list: the head group (the best two ranked files and the named
// files right after them), the declarations they lead to over two levels,
// then the other ranked files; at most eight.
std::vector<ContextMatch> expandContextImports(const base::Context& ctx,
                                               const platform::RootDir& root,
                                               const std::vector<rankedContext>& ranked,
                                               const std::map<std::string, std::string>& scanned);

}  // namespace varnu::project
