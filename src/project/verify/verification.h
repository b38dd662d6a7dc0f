// Verification: running a project's test suite over the tracked working tree,
// or over the state a proposal would produce, in a locked-down container.
//
//   Verification run = VARNU_TRY(Verify(ctx, root, "python", plan));
//   if (run.ExitCode != 0) ...   // a failing suite is a result, not an error
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"
#include "platform/root_dir.h"
#include "project/proposal/edit_plan.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::project {

struct Verification {
  std::string Output;  // the container's standard output and error, possibly cut
  int64_t ExitCode = 0;
  // In a comparison, the run over the unchanged working tree.
  std::shared_ptr<const Verification> Baseline;
  // The form the editor protocol reports a run in.
  static const base::RecordCodec<Verification>& jsonCodec();
};

// Tests the state `plan` would produce (an empty plan: the working tree).
base::Result<Verification> Verify(const base::Context& ctx, const platform::RootDir& root,
                                  std::string_view profile, const EditPlan& plan);

// Tests the working tree, then the proposal; the result is the proposal's run
// with the working tree's as its Baseline. A proposal run that fails to run
// still hands back the baseline beside the error, through `baseline`.
base::Result<Verification> CompareVerification(
    const base::Context& ctx, const platform::RootDir& root, std::string_view profile,
    const EditPlan& plan, std::shared_ptr<const Verification>* baseline = nullptr);

// Tests the working tree for a question about `selected`, each of which must
// be tracked and unchanged in the copy; the evidence carries the excerpt.
base::Result<wire::TestEvidence> VerifyQuestion(const base::Context& ctx,
                                                const platform::RootDir& root,
                                                std::string_view profile,
                                                const std::vector<Snapshot>& selected);

// The part of test output that may be sent to a model: control characters
// (other than tab and line feed) and bidirectional controls removed, trimmed,
// then the last 2,048 bytes, starting at a character boundary.
std::string TestFeedback(std::string_view output);

inline constexpr size_t kTestFeedbackLimit = 2048;

}  // namespace varnu::project
