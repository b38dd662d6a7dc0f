// Model-assisted exploration: the model turns a task into at most four search
// queries ("context-queries"), which are then searched for locally. Only the
// task and the starter selections leave the machine.
//
//   ContextResult r = VARNU_TRY(ExploreWorkspace(conn, ctx, root, "local", task, {"src/a.go"}));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/search/context_ranking.h"
#include "studio/connection.h"

namespace varnu::studio {

inline constexpr size_t kMaxExploreTaskBytes = 800;
inline constexpr size_t kMaxSearchPlanBytes = 3072;

inline constexpr std::string_view kBadSearchTask = "enter a search task up to 800 UTF-8 bytes";
inline constexpr std::string_view kSearchPlanTooLarge =
    "the model's search plan exceeds the size limit";
inline constexpr std::string_view kBadSearchPlan = "the model did not return a valid search plan";

// The queries of a search plan reply: {"queries":[...]} alone, optionally in
// a ```json fence; at most four, each 1 to 160 bytes once trimmed, no control
// characters; repeats (ignoring case) are dropped.
base::Result<std::vector<std::string>> decodeContextQueries(std::string_view reply);

base::Result<project::ContextResult> ExploreWorkspace(const Connection& conn,
                                                      const base::Context& ctx,
                                                      const platform::RootDir& root,
                                                      const std::string& route,
                                                      std::string_view task,
                                                      const std::vector<std::string>& selections);

}  // namespace varnu::studio
