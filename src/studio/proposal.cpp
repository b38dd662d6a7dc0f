// One proposal attempt, and the single repair after a match or syntax error.
#include "studio/proposal.h"

#include <string>
#include <string_view>

#include "project/proposal/proposal_format.h"
#include "project/proposal/repair.h"
#include "studio/requests.h"

namespace varnu::studio {

namespace {

using Parser = base::Result<project::EditPlan> (*)(std::string_view,
                                                   const std::vector<project::Snapshot>&,
                                                   const std::vector<std::string>&);

// Binds the snapshots and the request's NewFiles to the chosen parser, so that the first try and
// the repair run the same exchange and differ only in prompt and parser.
base::Result<project::EditPlan> attempt(const Connection& conn, const base::Context& ctx,
                                        const std::vector<project::Snapshot>& snapshots,
                                        const wire::Request& request, Parser parse,
                                        const project::SyntaxCheck& check) {
  return ProposeOnce(
      conn, ctx, request,
      [&](std::string_view reply) { return parse(reply, snapshots, request.NewFiles); }, check);
}

}  // namespace

base::Result<project::EditPlan> ProposeOnce(const Connection& conn, const base::Context& ctx,
                                            const wire::Request& request,
                                            const ReplyParser& parse,
                                            const project::SyntaxCheck& check) {
  // A reply past the limit fails here with the plain text kInvalidEdit and never reaches the
  // parser.
  std::string reply = VARNU_TRY(
      CompleteWithin(conn, ctx, request, kMaxProposalReplyBytes, project::kInvalidEdit));
  project::EditPlan plan = VARNU_TRY(parse(reply));
  // The check sees the plan before its References are filled in, and a failing check discards the
  // plan.
  if (check) VARNU_CHECK(check(ctx, plan));
  plan.References = request.ReadOnlyReferences;
  return plan;
}

base::Result<project::EditPlan> Propose(const Connection& conn, const base::Context& ctx,
                                        const std::vector<project::Snapshot>& snapshots,
                                        const wire::Request& request,
                                        const project::SyntaxCheck& check) {
  auto first = attempt(conn, ctx, snapshots, request, project::Proposal, check);
  if (first) return first;
  const base::Error& err = first.error();
  // Other routes, or a context that has already ended, get the first error back unchanged.
  if ((request.Model != "local" && request.Model != "quality") || ctx.done()) return first;

  std::string instruction;
  Parser parse = project::Proposal;
  if (const auto* syntax = base::errorAs<project::SyntaxError>(err)) {
    instruction = project::syntaxRepairInstruction(*syntax, snapshots);
  } else if (const auto* match = base::errorAs<project::EditMatchError>(err)) {
    instruction = project::matchRepairInstruction(*match, snapshots);
    // Only a match error switches the parser; after a syntax error the second reply is read by
    // project::Proposal again.
    parse = project::RepairProposal;
  } else {
    return first;
  }

  // The caller's request stays as it was. The longer prompt can push the encoding over
  // kMaxRequestBytes, in which case Complete drops old history from its own copy.
  wire::Request repair = request;
  repair.Prompt += "\n\n" + instruction;
  auto second = attempt(conn, ctx, snapshots, repair, parse, check);
  if (!second) {
    // The text joins both failures, while the cause is the second one; for an empty repair below,
    // the cause is the first.
    return base::fail(base::Error::withCause(
        err.message() + ". The VPS model's repair failed: " + second.error().message(),
        second.error()));
  }
  // A reply that parses but changes nothing would otherwise count as success and hide the first
  // error.
  if (second->Changes.empty()) {
    return base::fail(
        base::Error::withCause(err.message() + ". The VPS model's repair produced no changes", err));
  }
  return second;
}

}  // namespace varnu::studio
