// The proposal exchange: an edit request sent to Studio, its reply parsed
// into a checked EditPlan, and at most one repair request when the reply had
// a missing or repeated match or broke a file's syntax.
//
//   EditPlan plan = VARNU_TRY(Propose(conn, ctx, built.sources, built.request));
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "project/proposal/edit_plan.h"
#include "project/proposal/syntax_error.h"
#include "project/selection/snapshot.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::studio {

// A reply longer than this is abandoned as invalid; a valid edit, even with
// every character escaped, is far smaller.
inline constexpr size_t kMaxProposalReplyBytes = 2097152;

// Asks for an edit proposal. `check` is the local syntax check of the parsed
// plan (none when empty). The routes "local" and "quality" get one repair
// request after a match or syntax error.
base::Result<project::EditPlan> Propose(const Connection& conn, const base::Context& ctx,
                                        const std::vector<project::Snapshot>& snapshots,
                                        const wire::Request& request,
                                        const project::SyntaxCheck& check = {});

// One exchange without repair: sends `request`, collects a reply of at most
// kMaxProposalReplyBytes, parses it with `parse`, runs `check`, and gives the
// plan the request's read-only references.
using ReplyParser = std::function<base::Result<project::EditPlan>(std::string_view reply)>;
base::Result<project::EditPlan> ProposeOnce(const Connection& conn, const base::Context& ctx,
                                            const wire::Request& request,
                                            const ReplyParser& parse,
                                            const project::SyntaxCheck& check = {});

}  // namespace varnu::studio
