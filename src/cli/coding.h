// The ask, plan and edit commands and the turn they share with the workbench.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/flags.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"
#include "project/git/review.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/proposal/revision.h"
#include "project/selection/snapshot.h"
#include "studio/connection.h"
#include "wire/records.h"

namespace varnu::cli {

class ReviewFace;

// What a turn needs from an interactive workbench: its transcript and notes
// for the request, and a place to record the finished exchange.
class Workbench {
 public:
  virtual ~Workbench() = default;
  virtual std::vector<wire::Message> messages() const = 0;
  virtual std::string notes() const = 0;
  // Records the original prompt (without prefixes or appended instructions)
  // and the reply text.
  virtual void record(std::string_view prompt, std::string_view reply) = 0;
};

// The state of one ask, plan or edit command, or of one workbench.
struct codingSession {
  const platform::RootDir* root = nullptr;
  studio::Connection connection;
  std::string route = "local";
  bool includeChanged = false;
  bool sendInstructions = false;
  std::string editTestProfile;
  project::RevisionOptions revision;
  bool compareTests = false;
  project::EditPlan fileOperations;  // the prepared --move and --remove operations
  std::vector<std::string> references;
  std::string questionTestProfile;
  Workbench* workbench = nullptr;
  std::optional<project::GitReviewFollowUp> pendingReview;  // the last review's finding
  // The face that reviews an edit proposal of a turn; the terminal's when
  // none is given.
  ReviewFace* reviewFace = nullptr;
};

// The options that ask, plan, edit and the workbench share, as flags: the
// route, the context sent along, and the local tests (of a question's
// evidence, or of an edit proposal with its revision).
struct codingFlags {
  std::string* model = nullptr;
  bool* changed = nullptr;
  bool* instructions = nullptr;
  std::string* verify = nullptr;
  // Only where edits are proposed:
  bool* compareTests = nullptr;
  std::string* revisionModel = nullptr;
  bool* revisionFromOriginal = nullptr;

  // Adds the flags to `flags`; `changedUsage` and `verifyUsage` say what the
  // two mean to the command.
  static codingFlags add(base::FlagSet& flags, bool edits, std::string changedUsage,
                         std::string verifyUsage);
  // The rules of --verify: a known suite, and the edit options that need one.
  base::Status check() const;
  // The route, the context options and the tests, into `session`.
  void fill(codingSession& session) const;
};

// A built request with the sources it was built from.
struct BuiltRequest {
  std::vector<project::Snapshot> sources;
  wire::Request request;
};

// varnu ask|plan|edit [options] prompt... (args[0] is the command's name).
base::Status codingCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

// One turn: the changed files, the request, the exchange. The selection
// arguments follow the changes an edit wrote.
base::Status turn(const base::Context& ctx, std::string_view mode, const std::string& prompt,
                  std::vector<std::string>& selections, const codingSession& session,
                  const std::vector<std::string>& newFiles, Interaction& ui);

// Builds the request record of a turn from its selections and new files.
base::Result<BuiltRequest> turnRequest(std::string_view mode, const std::string& prompt,
                                       const std::vector<std::string>& selections,
                                       const codingSession& session,
                                       const std::vector<std::string>& newFiles);

// Sends a built request and shows its answer (ask, plan), or proposes an edit
// and reviews it.
base::Status turnWithRequest(const base::Context& ctx, std::string_view mode,
                             const std::string& prompt, std::vector<std::string>& selections,
                             const codingSession& session, const BuiltRequest& built,
                             Interaction& ui);

// The edit proposal of a built request, merged with the session's prepared
// moves and removals.
base::Result<project::EditPlan> proposeEdit(const base::Context& ctx,
                                            const codingSession& session,
                                            const BuiltRequest& built);

// Lets the caller's selection arguments follow the applied changes: an edited
// file's argument becomes its selection after the edit, and a moved file's
// argument names the destination, keeping its line range.
void followAppliedChanges(std::vector<std::string>& selections,
                          const std::vector<project::Change>& applied);

inline constexpr std::string_view kPlanPrefix =
    "Write a step-by-step implementation plan with a test strategy for this request: ";

}  // namespace varnu::cli
