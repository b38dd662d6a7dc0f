// Revision after a failed test: the request that sends a pending edit's test
// failure back to the model, and the merge of its answer into the pending
// plan, so that the result is again one reviewable EditPlan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::project {

// The --revision-model and --revision-from-original choices.
struct RevisionOptions {
  std::string Model;         // empty: the pending request's model
  bool FromOriginal = false;  // regenerate from the original files
};

// A pending (reviewed, not yet applied) edit: the request that produced it,
// its plan and the revision choices.
struct PendingReview {
  wire::Request request;
  EditPlan plan;
  RevisionOptions options;
};

struct EditRevision {
  wire::Request request;             // the revision request
  EditPlan pending;                  // without its changes when from the original files
  std::vector<Snapshot> candidates;  // the files as sent
  std::vector<std::string> newPaths;  // new files still to create

  // The model's reply parsed against the candidates and merged into the
  // pending plan.
  base::Result<EditPlan> Proposal(std::string_view reply) const;
};

// Builds the revision of `pending` after its `profile` test failed with
// `exitCode`; `excerpt` is the diagnostic the user confirmed.
base::Result<EditRevision> PrepareRevision(const std::vector<Snapshot>& selected,
                                           std::string_view profile, int64_t exitCode,
                                           std::string_view excerpt,
                                           const PendingReview& pending);

}  // namespace varnu::project
