/*
 * Puts a proposed edit before the user in the terminal and turns typed words into the verdicts
 * that reviewProposal acts on. The face keeps no progress of its own: it holds references to the
 * session and the interaction, and decide picks the next step from the ReviewState it is handed. A
 * failed test leads through reviewRevisionFeedback, whose answer becomes either a revise decision
 * or an error. A session that brings its own face replaces the terminal one in review.
 */
#include "cli/terminal_review.h"

#include "base/quote.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/verify.h"
#include "studio/requests.h"

namespace varnu::cli {

namespace {

// The shared ending for a failed test that gets no revision, whether it could not be offered or
// was turned down.
base::Unexpected verificationFailed(int64_t exitCode) {
  return base::fail("verification failed with exit code " + std::to_string(exitCode));
}

// A run's output for the comparison view: sanitised, trailing line feeds removed.
std::string shownOutput(const std::string& output) {
  // Callers add their own line feed after this text, so output ending in "ok\n\n" is shown as "ok"
  // and a single line end. Output of nothing but line feeds becomes empty, which the loop
  // condition allows for.
  std::string text = base::terminalText(output);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The model route the revision goes to, as the user sees it: the request's
// route, or the listed name and location of the chosen revision route.
base::Result<std::string> revisionRouteLabel(const base::Context& ctx,
                                             const codingSession& session,
                                             const wire::Request& request) {
  // An empty Model means the revision stays on the request's route, and the label is then made
  // without asking for the model list.
  const std::string& route = session.revision.Model;
  if (route.empty()) return base::terminalText(request.Model);
  std::vector<wire::Model> routes = VARNU_TRY(studio::ListModels(session.connection, ctx));
  for (const wire::Model& m : routes) {
    // The identifiers are compared as they are; only the text to be displayed is sanitised.
    if (m.ID == route) return base::terminalText(m.Name + " (" + m.Location + ")");
  }
  return base::fail("revision model " + base::quote(route) + " is unavailable, see varnu models");
}

}  // namespace

std::optional<std::string> reviewRevisionFeedback(const base::Context& ctx, Interaction& ui,
                                                  const std::string& excerpt,
                                                  std::string_view filesLabel,
                                                  std::string_view routeLabel) {
  // A failed print counts as a refusal, so the user is not asked about an excerpt that was not
  // shown.
  if (!ui.print("\nDiagnostic excerpt for " + std::string(routeLabel) + "\n" + excerpt + "\n\n")) {
    return std::nullopt;
  }
  // Names what leaves with the revision and where it goes. The same wording is used again when an
  // edited line is confirmed.
  std::string question = "Send the excerpt, " + std::string(filesLabel) +
                         ", original task, and any attached workbench context to " +
                         std::string(routeLabel) + "?";
  if (!ui.notice(question + "\n")) return std::nullopt;
  std::optional<std::string> choice =
      ui.answer(ctx, "Type REVISE to send and retest, or EDIT to replace the diagnostic: ");
  // An empty optional equals neither word, so a missing answer passes this test and is refused by
  // the next one.
  if (choice == "REVISE") return excerpt;
  if (choice != "EDIT") return std::nullopt;
  std::optional<std::string> typed =
      ui.answer(ctx, "Enter one line of diagnostics (up to 2,048 UTF-8 bytes): ");
  if (!typed) return std::nullopt;
  // Sanitising comes before trimming and measuring, so the checks below apply to the exact text
  // that would be sent.
  std::string line(base::trimSpace(base::terminalText(*typed)));
  // size() counts bytes, so letters of two bytes each reach the limit at half as many characters.
  // A line over the limit is refused, not cut.
  if (line.empty() || line.size() > project::kTestFeedbackLimit) return std::nullopt;
  if (!ui.print("\nEdited diagnostic excerpt\n" + line + "\n\n")) return std::nullopt;
  // The edited line needs its own consent, because the sanitised and trimmed text may differ from
  // what was typed.
  if (!ui.confirm(ctx, question + " Type REVISE to send and retest: ", "REVISE")) {
    return std::nullopt;
  }
  return line;
}

base::Status TerminalReviewFace::nothingProposed(const project::EditPlan& plan) {
  VARNU_CHECK(ui_.showProposal(plan));
  return ui_.print("No file changes proposed.\n");
}

base::Status TerminalReviewFace::proposed(const ReviewState& state) {
  return ui_.showProposal(state.plan);
}

// The session's test profile first; after a failure one revision when the
// user sends the diagnostic; then APPLY.
base::Result<ReviewDecision> TerminalReviewFace::decide(const base::Context& work,
                                                        const ReviewState& state) {
  const std::string& profile = session_.editTestProfile;
  // A missing lastTest asks for the test before anything else. Without a profile and a test
  // result, control falls through to the APPLY question.
  if (!profile.empty() && !state.lastTest) {
    return ReviewDecision::verify(profile, session_.compareTests);
  }
  if (state.lastTest && state.lastTest->failed()) {
    const int64_t exitCode = state.lastTest->result.ExitCode;
    // Limits the review to one revision. With exit code 1 and revisions at 0 the excerpt is
    // offered below; with revisions at 1 the same exit code ends in this error and no question is
    // asked.
    if (state.revisions > 0) {
      return base::fail("the revised edit failed verification with exit code " +
                        std::to_string(exitCode));
    }
    // The output is sanitised before it is reduced to an excerpt, so the user is shown the same
    // string that is returned for sending.
    std::string excerpt =
        project::TestFeedback(base::terminalText(state.lastTest->result.Output));
    // A revision needs a diagnostic to send, a user who can agree to it and a task to repeat; a
    // file operation has an empty request and so no prompt.
    if (excerpt.empty() || !ui_.canConfirm() || state.request.Prompt.empty()) {
      return verificationFailed(exitCode);
    }
    // Resolved before the question, so an unlisted model ends the review here and not after the
    // user has agreed.
    std::string routeLabel = VARNU_TRY(revisionRouteLabel(work, session_, state.request));
    // Tells the user which files go along, for example "candidate files with read-only
    // references".
    std::string filesLabel =
        session_.revision.FromOriginal ? "original files" : "candidate files";
    if (!state.request.ReadOnlyReferences.empty()) filesLabel += " with read-only references";
    std::optional<std::string> feedback =
        reviewRevisionFeedback(work, ui_, excerpt, filesLabel, routeLabel);
    // Declining the revision reports the failed test as an error, unlike declining APPLY below,
    // which is an ordinary discard.
    if (!feedback) return verificationFailed(exitCode);
    return ReviewDecision::revise(std::move(*feedback), session_.revision);
  }
  if (!ui_.confirm(work, "Type APPLY to write this change: ", "APPLY")) {
    return ReviewDecision::discard();
  }
  return ReviewDecision::apply();
}

base::Status TerminalReviewFace::testing(std::string_view profile, bool compare) {
  if (!compare) return announceVerification(profile, ui_);
  return ui_.print("Running " + std::string(profile) +
                   " tests on the working tree and proposal in local Docker\u2026\n");
}

// A test that could not run ends the review; the comparison's working-tree
// run is shown even then.
base::Status TerminalReviewFace::tested(const base::Context&, const ReviewState& state) {
  // Relies on being called only once lastTest is set, as the optional is dereferenced without a
  // check.
  const ReviewTest& run = *state.lastTest;
  if (!run.compare) {
    // An error here means the test did not run properly. A test that ran and failed is shown like
    // any other, and decide judges its exit code.
    if (run.error) return base::fail(*run.error);
    return showVerification(run.result, ui_);
  }
  if (const auto& baseline = run.result.Baseline) {
    VARNU_CHECK(ui_.print("\nWorking tree \u00b7 exit " + std::to_string(baseline->ExitCode) +
                          "\n" + shownOutput(baseline->Output) + "\n"));
  }
  if (run.error) return base::fail(*run.error);
  return ui_.print("\nProposal \u00b7 exit " + std::to_string(run.result.ExitCode) + "\n" +
                   shownOutput(run.result.Output) + "\n");
}

base::Status TerminalReviewFace::revised(const ReviewState& state) {
  VARNU_CHECK(ui_.print("\nRevised diff\n"));
  return ui_.showProposal(state.plan);
}

base::Status TerminalReviewFace::revisionFailed(const base::Error& error) {
  return base::fail(error);
}

base::Status TerminalReviewFace::applied(const std::vector<project::Change>& changes,
                                         std::string_view) {
  return ui_.showApplied(changes);
}

base::Status TerminalReviewFace::discarded(std::string_view) {
  return ui_.print("Change was not applied.\n");
}

base::Result<ReviewOutcome> review(const base::Context& ctx,
                                   const std::vector<project::Snapshot>& sources,
                                   const codingSession& session, const project::EditPlan& plan,
                                   const wire::Request& request, std::string_view prompt,
                                   Interaction& ui) {
  // Built even when the session has its own face, since it only holds references. It must live
  // until reviewProposal returns.
  TerminalReviewFace terminal(session, ui);
  ReviewFace& face = session.reviewFace ? *session.reviewFace : terminal;
  return reviewProposal(ctx,
                        ReviewInput{.root = session.root,
                                    .connection = session.connection,
                                    .sources = sources,
                                    .request = request,
                                    .plan = plan,
                                    .recordedPrompt = std::string(prompt),
                                    .workbench = session.workbench},
                        face);
}

}  // namespace varnu::cli
