// The local search commands: search, context and explore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/command.h"
#include "platform/root_dir.h"
#include "project/search/context_ranking.h"

namespace varnu::cli {

// varnu search text...: matching paths and lines on standard output. The
// words after the command are one query.
base::Status searchCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

// varnu context task...: the suggested ranges for one task text.
base::Status contextCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

// Suggested ranges on standard output; the empty and limit notices on
// standard error. The queries are printed by the caller that has them.
base::Status printContextResult(const std::vector<project::ContextMatch>& matches, bool limited,
                                const std::vector<std::string>& queries, Streams& io);

// varnu context "task" (and /context TASK): SuggestContext, then print it.
base::Status printContextSuggestions(const base::Context& ctx, const platform::RootDir& root,
                                     std::string_view task, Streams& io);

// The exploration of a coding session: search terms from the model, then the
// ranges found locally.
base::Status explore(const base::Context& ctx, const codingSession& session,
                     std::string_view task, const std::vector<std::string>& selections,
                     Streams& io);

// varnu explore [--model ROUTE] [-f FILE]... "task"
base::Status exploreCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

}  // namespace varnu::cli
