// The test-evidence gate of a question, written once for every face: the
// project's tracked tests run, the face shows the output, and only on its
// word is the output attached to the question. The terminal answers with a
// typed SEND, the editor with one decision line read while the test runs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"
#include "project/selection/snapshot.h"
#include "wire/records.h"

namespace varnu::cli {

class TestEvidenceFace {
 public:
  virtual ~TestEvidenceFace() = default;
  // The test starts on `work`, which the face may cancel (its input ended).
  virtual base::Status testing(const base::Context& work) = 0;
  virtual base::Status tested(const wire::TestEvidence& evidence) = 0;
  // Whether to send the evidence with the question.
  virtual base::Result<bool> decide(const base::Context& work) = 0;
  virtual base::Status declined() = 0;
};

// The evidence to attach, or nothing when the face declined. A decline
// returns the context's error, if any.
base::Result<std::optional<wire::TestEvidence>> questionTestEvidence(
    const base::Context& ctx, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources, TestEvidenceFace& face);

// The terminal's gate: the output shown as notices, SEND typed to `route`.
base::Result<std::optional<wire::TestEvidence>> terminalTestEvidence(
    const base::Context& ctx, const platform::RootDir& root, std::string_view profile,
    const std::vector<project::Snapshot>& sources, std::string_view route, Interaction& ui);

}  // namespace varnu::cli
