/*
 * Runs a project's test suite in containers over copied trees and reports the output and exit
 * code. The public entry points for a proposal, a comparison and a question all go through
 * `verify`, which prepares Docker and the trees once and passes each tree to `verifySnapshot`. A
 * comparison runs the baseline tree first and attaches its result to the proposal's run.
 * `TestFeedback` then reduces raw output to the excerpt used as question evidence.
 */
#include "project/verify/verification.h"

#include <chrono>

#include "base/unicode.h"
#include "platform/files.h"
#include "platform/tree.h"
#include "project/selection/paths.h"
#include "project/selection/references.h"
#include "project/verify/container.h"
#include "project/verify/docker.h"
#include "project/verify/npm_preparation.h"
#include "project/verify/profiles.h"
#include "project/verify/verification_snapshot.h"

namespace varnu::project {

const base::RecordCodec<Verification>& Verification::jsonCodec() {
  static const auto codec = base::RecordCodec<Verification>("Verification")
                                .field("output", &Verification::Output)
                                .field("exitCode", &Verification::ExitCode)
                                .field("baseline", &Verification::Baseline, base::kOmitEmpty);
  return codec;
}

namespace {

using std::chrono::seconds;

// One container run over one snapshot tree.
base::Result<Verification> verifySnapshot(const base::Context& ctx, const dockerEngine& engine,
                                          const platform::RootDir& root,
                                          const std::string& snapshotDir,
                                          const std::string& imageID,
                                          verificationProfile profile,
                                          std::string_view profileName) {
  // This limit sits inside the caller's deadline, so a run can get less than 90 seconds. In a
  // comparison, 20 seconds of setup and a 90-second baseline leave 70 of the 180 for the proposal.
  base::Context run = ctx.withTimeout(seconds(90));
  // The npm table entry has no command, so this step must come before the arguments are built. It
  // changes the by-value `profile`, leaving the shared table untouched for later runs, and it
  // spends time from the same 90 seconds as the tests.
  if (profileName == "npm") {
    VARNU_CHECK(configureNPMVerification(run, engine, root, snapshotDir, imageID, profile));
  }
  std::string name = VARNU_TRY(newContainerName());
  return runVerificationContainer(engine, run, name,
                                  verificationArgs(name, snapshotDir, imageID, profile));
}

struct verifyInputs {
  std::string_view profile;
  const EditPlan* plan = nullptr;
  const std::vector<Snapshot>* selected = nullptr;  // the question path only
  bool compare = false;
};

base::Result<Verification> verify(const base::Context& parent, const platform::RootDir& root,
                                  const verifyInputs& in,
                                  std::shared_ptr<const Verification>* baselineOut) {
  // References and profile name are checked before Docker is contacted or a folder is made, so a
  // bad request fails early.
  VARNU_CHECK(CheckReadOnlyReferences(root, in.plan->References));
  const verificationProfile* profile = findVerificationProfile(in.profile);
  if (!profile) return base::fail("choose the python, go, node, or npm verification profile");
  base::Context ctx = parent.withTimeout(seconds(in.compare ? 180 : 90));

  dockerEngine engine = VARNU_TRY(resolveDocker(ctx));
  std::string imageID = VARNU_TRY(verificationImage(engine, ctx, profile->image));

  // Must stay in scope until the last run ends, because the containers work on folders beneath it.
  platform::TempDir temp = VARNU_TRY(platform::TempDir::create("varnu-verify-"));
  std::string workspace = temp.path() + "/workspace";
  // An empty path tells `snapshotVerificationPair` to build no baseline tree.
  std::string baseline = in.compare ? temp.path() + "/baseline" : std::string();
  VARNU_CHECK(platform::makeDirs(workspace, 0755));
  if (in.compare) VARNU_CHECK(platform::makeDirs(baseline, 0755));
  VARNU_CHECK(snapshotVerificationPair(ctx, root, workspace, baseline, *in.plan));
  // Compares against the copy, not the project folder, so the evidence belongs to the very text
  // the tests will see.
  if (in.selected) VARNU_CHECK(checkTestReferences(workspace, *in.selected));
  VARNU_CHECK(ctx.check());

  if (!in.compare) {
    return verifySnapshot(ctx, engine, root, workspace, imageID, *profile, in.profile);
  }

  auto before = verifySnapshot(ctx, engine, root, baseline, imageID, *profile, in.profile);
  // A suite that fails still yields a result with a non-zero `ExitCode`, so the comparison goes
  // on. An error here means the run itself could not be completed.
  if (!before) {
    return base::fail(base::Error::wrap(before.error(), "working-tree tests"));
  }
  auto shared = std::make_shared<const Verification>(std::move(*before));
  // Handed out before the second run starts, so the caller keeps it even if that run returns an
  // error.
  if (baselineOut) *baselineOut = shared;
  auto after = verifySnapshot(ctx, engine, root, workspace, imageID, *profile, in.profile);
  if (!after) return base::fail(base::Error::wrap(after.error(), "proposal tests"));
  after->Baseline = std::move(shared);
  return after;
}

}  // namespace

base::Result<Verification> Verify(const base::Context& ctx, const platform::RootDir& root,
                                  std::string_view profile, const EditPlan& plan) {
  return verify(ctx, root, {.profile = profile, .plan = &plan}, nullptr);
}

base::Result<Verification> CompareVerification(const base::Context& ctx,
                                               const platform::RootDir& root,
                                               std::string_view profile, const EditPlan& plan,
                                               std::shared_ptr<const Verification>* baseline) {
  // Without changes both trees would be the same, and a comparison would tell nothing.
  if (VARNU_TRY(plan.workspaceChanges()).empty()) {
    return base::fail("a proposal with file changes is required for a test comparison");
  }
  return verify(ctx, root, {.profile = profile, .plan = &plan, .compare = true}, baseline);
}

base::Result<wire::TestEvidence> VerifyQuestion(const base::Context& ctx,
                                                const platform::RootDir& root,
                                                std::string_view profile,
                                                const std::vector<Snapshot>& selected) {
  // An empty plan lays nothing over the tracked files, so the suite sees them as they are on disk.
  EditPlan unchanged;
  Verification run = VARNU_TRY(
      verify(ctx, root, {.profile = profile, .plan = &unchanged, .selected = &selected}, nullptr));
  return wire::TestEvidence{std::string(profile), run.ExitCode, TestFeedback(run.Output)};
}

std::string TestFeedback(std::string_view output) {
  std::string kept;
  kept.reserve(output.size());
  // Filtering comes before the cut, so the limit counts bytes that are kept. Carriage returns go,
  // turning "a\r\nb" into "a\nb". Of a colour sequence just the escape character goes:
  // "\x1b[31mFAIL" becomes "[31mFAIL". An invalid sequence becomes a replacement character, which
  // can make the text longer than the input.
  for (std::string_view rest = output; !rest.empty();) {
    base::DecodedRune r = base::decodeRune(rest);
    std::string_view bytes = rest.substr(0, static_cast<size_t>(r.width));
    rest.remove_prefix(bytes.size());
    bool control = (r.rune <= 0x1f && r.rune != '\t' && r.rune != '\n') ||
                   (r.rune >= 0x7f && r.rune <= 0x9f);
    if (control || isBidiControl(r.rune)) continue;
    if (r.valid) {
      kept += bytes;
    } else {
      base::appendUtf8(kept, base::kReplacementChar);
    }
  }
  std::string_view text = base::trimSpace(kept);
  if (text.size() > kTestFeedbackLimit) {
    // Keeps the end of the output: of 3,000 bytes the first 952 are dropped. If the cut lands
    // inside a UTF-8 character, its remaining continuation bytes (binary 10xxxxxx) are dropped
    // too, so the result can be slightly under the limit.
    text.remove_prefix(text.size() - kTestFeedbackLimit);
    while (!text.empty() && (static_cast<unsigned char>(text[0]) & 0xC0) == 0x80) {
      text.remove_prefix(1);
    }
  }
  return std::string(text);
}

}  // namespace varnu::project
