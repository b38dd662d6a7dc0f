// Sending a revision after a failed test and reading the revised plan.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/proposal/edit_plan.h"
#include "project/proposal/revision.h"
#include "project/proposal/syntax_check.h"
#include "studio/connection.h"

namespace varnu::studio {

// Re-checks the read-only references, sends the revision request, and merges
// the reply into the pending plan; the merged plan is syntax-checked. There is
// no repair request for a revision.
base::Result<project::EditPlan> Revise(const Connection& conn, const base::Context& ctx,
                                       const platform::RootDir& root,
                                       const project::EditRevision& revision,
                                       const project::SyntaxCheck& check = {});

}  // namespace varnu::studio
