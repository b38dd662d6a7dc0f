// Searching the project for the model's search queries: each file's best line
// for the queries, then at most eight ranges chosen so that every query is
// covered when possible.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/search/context_ranking.h"
#include "project/search/search_scratch.h"

namespace varnu::project {

inline constexpr size_t kMaxContextQueries = 4;
inline constexpr size_t kMaxQueryLength = 160;

// One file's best hit while ranking; bit i of `terms` stands for query i.
struct queryCandidate {
  ContextMatch match;
  uint8_t terms = 0;
  int score = 0;
};

// Ranks one file for the queries (`lowered` holds their lowered forms, in
// the same order) in the scratch of the scan thread. Score 0: no candidate.
// `foldsToAscii` as in TextCheck.
queryCandidate rankQueryMatches(const base::Context& ctx, std::string_view path,
                                std::string_view text, bool readable,
                                const std::vector<std::string>& queries,
                                const std::vector<std::string>& lowered, bool foldsToAscii,
                                searchScratch& scratch);
// The same with a scratch of its own, for one file ranked alone.
queryCandidate rankQueryMatches(const base::Context& ctx, std::string_view path,
                                std::string_view text, bool readable,
                                const std::vector<std::string>& queries,
                                const std::vector<std::string>& lowered,
                                bool foldsToAscii = true);

base::Result<ContextResult> SearchContextQueries(const base::Context& ctx,
                                                 const platform::RootDir& root,
                                                 const std::vector<std::string>& queries,
                                                 const ScanOptions& options = {});

}  // namespace varnu::project
