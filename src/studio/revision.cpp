/*
 * Runs one proposal exchange for a revision, with the revision itself parsing the reply.
 */
#include "studio/revision.h"

#include "project/selection/references.h"
#include "studio/proposal.h"

namespace varnu::studio {

base::Result<project::EditPlan> Revise(const Connection& conn, const base::Context& ctx,
                                       const platform::RootDir& root,
                                       const project::EditRevision& revision,
                                       const project::SyntaxCheck& check) {
  // Comes first so that a failed reference check ends the call before any request is sent.
  VARNU_CHECK(project::CheckReadOnlyReferences(root, revision.request.ReadOnlyReferences));
  return ProposeOnce(
      conn, ctx, revision.request,
      [&](std::string_view reply) { return revision.Proposal(reply); }, check);
}

}  // namespace varnu::studio
