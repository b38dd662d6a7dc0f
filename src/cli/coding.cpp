/*
 * Carries an ask, plan or edit from its arguments to a shown answer or a reviewed proposal.
 * Options are checked and copied into a codingSession; turn then gathers the sources, builds the
 * request and passes both to turnWithRequest. The session is const during a turn, while the
 * selection arguments are passed by reference and rewritten to follow what an edit applied.
 */
#include "cli/coding.h"

#include "base/flags.h"
#include "base/json_codec.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/answer.h"
#include "cli/git_commands.h"
#include "cli/terminal_review.h"
#include "cli/test_evidence.h"
#include "cli/settings.h"
#include "project/proposal/syntax_check.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"
#include "platform/terminal_input.h"
#include "project/selection/instructions.h"
#include "project/selection/project_files.h"
#include "project/selection/references.h"
#include "studio/proposal.h"
#include "studio/requests.h"

namespace varnu::cli {

// Rewrites entries in place, so their number and order stay the same, which turn relies on when it
// copies them back. Changes are taken in order, and an argument rewritten by one change is
// compared in its new form with the later ones.
void followAppliedChanges(std::vector<std::string>& selections,
                          const std::vector<project::Change>& applied) {
  for (const project::Change& change : applied) {
    for (std::string& argument : selections) {
      if (!project::SamePath(project::SelectionPath(argument), change.Path())) continue;
      if (!change.Selection.empty()) {
        // A selection given by the change replaces the whole argument, including its line range.
        argument = change.Selection;
      } else if (change.Remove && !change.Partner.empty()) {
        // The path part ends at the first colon; a line range after it stays.
        size_t colon = argument.find(':');
        // With partner b.txt, the argument a.txt:3-9 becomes b.txt:3-9, and plain a.txt becomes
        // b.txt. A removal without a partner or selection leaves the argument unchanged.
        argument = change.Partner +
                   (colon == std::string::npos ? std::string() : argument.substr(colon));
      }
    }
  }
}

codingFlags codingFlags::add(base::FlagSet& flags, bool edits, std::string changedUsage,
                             std::string verifyUsage) {
  codingFlags out;
  out.model = flags.stringFlag("model", "local", "inference route from varnu models");
  out.changed = flags.boolFlag("changed", false, std::move(changedUsage));
  out.instructions = flags.boolFlag("instructions", false,
                                    "send scoped AGENTS.md content to the selected model");
  out.verify = flags.stringFlag("verify", "", std::move(verifyUsage));
  // Without edits these three pointers stay null. check and fill test only compareTests to tell
  // the cases apart, so the three flags must be registered together.
  if (edits) {
    out.compareTests =
        flags.boolFlag("compare-tests", false, "compare working-tree and proposal test results");
    out.revisionModel = flags.stringFlag(
        "revision-model", "", "model route to use for an approved revision after a test failure");
    out.revisionFromOriginal =
        flags.boolFlag("revision-from-original", false,
                       "regenerate the proposal from its original files when revising");
  }
  return out;
}

// Reads the values through the pointers that add stored, so it has to run after the flags are
// parsed. An empty --verify means no tests and is accepted.
base::Status codingFlags::check() const {
  if (!verify->empty() && !project::isVerificationProfile(*verify)) {
    return base::fail("choose python, go, node, or npm for --verify");
  }
  // This tests the pointer, not the flag's value: for a question the edit options do not exist,
  // and the checks below would dereference null.
  if (!compareTests) return {};
  if (*compareTests && verify->empty()) {
    return base::fail("--compare-tests requires --verify with a test suite");
  }
  if ((!revisionModel->empty() || *revisionFromOriginal) && verify->empty()) {
    return base::fail("revision options require --verify with a test suite");
  }
  return {};
}

// The --verify value goes to exactly one of two fields, the question's or the edit's, and the
// other is left as it was. In codingCommand the session is new, so an edit keeps an empty
// questionTestProfile and skips the test evidence steps.
void codingFlags::fill(codingSession& session) const {
  session.route = *model;
  session.includeChanged = *changed;
  session.sendInstructions = *instructions;
  if (!compareTests) {
    session.questionTestProfile = *verify;
    return;
  }
  session.editTestProfile = *verify;
  session.revision = project::RevisionOptions{*revisionModel, *revisionFromOriginal};
  session.compareTests = *compareTests;
}

base::Status codingCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  // The list must hold the command's name, as at() throws on an empty one.
  const std::string& command = args.at(0);
  const bool edit = command == "edit";
  base::FlagSet flags(std::string(command),
                      [&io](std::string_view text) { (void)io.err.write(text); });
  codingFlags coding = codingFlags::add(
      flags, edit, "include changed Git files as context",
      edit ? "test the proposal in local Docker with python, go, node, or npm"
           : "run local tests and review the output before sending the question");
  base::FileArgs files, references, newFiles, moves, removals;
  flags.var(&files, "f", "relative path or path:START-END to share, repeatable");
  // For ask and plan these lists stay empty, so the code below can read them without testing the
  // command.
  if (edit) {
    flags.var(&references, "reference", "read-only path or path:START-END to share, repeatable");
    flags.var(&newFiles, "new", "relative path of an absent file to create, repeatable");
    flags.var(&moves, "move", "move a text file using SOURCE:DESTINATION, repeatable");
    flags.var(&removals, "remove", "review removal of a project-relative text file, repeatable");
  }
  VARNU_CHECK(flags.parse({args.begin() + 1, args.end()}));
  VARNU_CHECK(coding.check());

  const std::string prompt = joinedText(flags.args());
  const bool fileOperations = edit && (!moves.values().empty() || !removals.values().empty());
  // For example, edit --remove old.txt without a prompt qualifies. Adding --new makes this false,
  // and the missing prompt is then an error.
  const bool operationWithoutTask = fileOperations && newFiles.values().empty() && prompt.empty();
  if (operationWithoutTask) {
    // References only accompany a proposal request, and no such request is built on this path.
    if (!references.values().empty()) {
      return base::fail("enter an edit task to use read-only references");
    }
  } else if (prompt.empty()) {
    return base::fail("provide a prompt");
  }

  // The session keeps just a pointer to root, so root has to outlive it; both are locals of this
  // function.
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, platform::terminalReader());
  codingSession session;
  session.root = &root;
  coding.fill(session);
  session.references = references.values();

  // Moves and removals are read and checked before anything is sent.
  if (fileOperations) {
    session.fileOperations =
        VARNU_TRY(project::PrepareFileOperations(root, moves.values(), removals.values()));
  }

  // A file operation without a task goes straight to the review: no
  // sources, no connection, nothing sent.
  if (operationWithoutTask) {
    VARNU_CHECK(review(ctx, {}, session, session.fileOperations, wire::Request{}, {}, ui));
    return {};
  }

  session.connection = VARNU_TRY(readConnection());

  // A question reviewed with local test output needs someone to review it.
  if (!session.questionTestProfile.empty() && !ui.canConfirm()) {
    return base::fail("reviewing a test result requires an interactive terminal");
  }

  // turn updates the list in place, so it gets a mutable copy of the parsed values.
  std::vector<std::string> selections = files.values();
  return turn(ctx, command, prompt, selections, session, newFiles.values(), ui);
}

base::Status turn(const base::Context& ctx, std::string_view mode, const std::string& prompt,
                  std::vector<std::string>& selections, const codingSession& session,
                  const std::vector<std::string>& newFiles, Interaction& ui) {
  // The changed files come after the caller's selections, so the caller's own
  // entries keep their places and follow applied changes below.
  std::vector<std::string> extended = VARNU_TRY(withChanged(ctx, selections, session));
  // A failure up to this point returns early and leaves the caller's selections untouched.
  BuiltRequest built = VARNU_TRY(turnRequest(mode, prompt, extended, session, newFiles));
  base::Status status = turnWithRequest(ctx, mode, prompt, extended, session, built, ui);
  // Copies back only the caller's own entries, also when the turn failed. With 2 selections and 3
  // changed files, extended holds 5 entries and the first 2 return. This needs withChanged to
  // append and nothing to reorder the list.
  std::copy_n(extended.begin(), selections.size(), selections.begin());
  return status;
}

base::Result<BuiltRequest> turnRequest(std::string_view mode, const std::string& prompt,
                                       const std::vector<std::string>& selections,
                                       const codingSession& session,
                                       const std::vector<std::string>& newFiles) {
  const platform::RootDir& root = *session.root;
  BuiltRequest out;
  out.sources = VARNU_TRY(project::Gather(root, selections));
  std::vector<std::string> targets = VARNU_TRY(project::NewTargets(root, newFiles));
  // Needs both the gathered sources and the resolved targets, and stops the turn before any
  // request is filled in.
  VARNU_CHECK(session.fileOperations.ValidateOperationTargets(out.sources, targets));
  // Prepared moves and removals do not count here: an edit with a task needs at least one source
  // or new file beside them.
  if (mode == "edit" && out.sources.empty() && targets.empty()) {
    return base::fail("select an existing file or specify a new file path");
  }
  wire::Request& req = out.request;
  // Ask and plan both keep this mode and differ only in the prompt; edit replaces it below.
  req.Mode = "code";
  req.Prompt = prompt;
  req.Model = session.route;
  req.NewFiles = targets;
  // Without a workbench the request carries no earlier messages or notes.
  if (session.workbench) {
    req.History = session.workbench->messages();
    req.WorkbenchNotes = session.workbench->notes();
  }
  if (session.sendInstructions) {
    req.RepositoryGuidance = VARNU_TRY(project::RepositoryGuidance(root, selections, targets));
  }
  // The sources travel as the JSON text of a list of Source records.
  if (!out.sources.empty()) {
    std::vector<wire::Source> sources;
    sources.reserve(out.sources.size());
    // Storing a Snapshot as a wire::Source keeps only the Source data, so anything else in the
    // snapshot stays out of the JSON.
    for (const project::Snapshot& s : out.sources) sources.push_back(s);
    req.Context = base::encodeJson(sources, {.escapeHTML = true});
  }
  // An edit proposal carries the file-operation instructions and the
  // read-only references.
  if (mode == "edit") {
    req.Mode = "edit-project";
    // Appended to the request's own copy, so the prompt that the caller holds stays as the user
    // typed it.
    req.Prompt += session.fileOperations.FileOperationInstructions();
    std::vector<std::string> operationPaths;
    for (const project::Change& c : VARNU_TRY(session.fileOperations.workspaceChanges())) {
      operationPaths.push_back(c.Path());
    }
    req.ReadOnlyReferences = VARNU_TRY(project::GatherEditReferences(
        root, out.sources, session.references, targets, operationPaths));
  }
  // Builds the text again from the original prompt, putting the prefix in front of it.
  if (mode == "plan") req.Prompt = std::string(kPlanPrefix) + prompt;
  return out;
}

base::Result<project::EditPlan> proposeEdit(const base::Context& ctx,
                                            const codingSession& session,
                                            const BuiltRequest& built) {
  // A failed proposal returns here, before the prepared operations are merged. The merge takes
  // over the proposal by move, so only the combined plan is usable afterwards.
  project::EditPlan proposal = VARNU_TRY(studio::Propose(
      session.connection, ctx, built.sources, built.request, project::CheckSyntax));
  return project::CombineFileOperations(std::move(proposal), session.fileOperations);
}

base::Status turnWithRequest(const base::Context& ctx, std::string_view mode,
                             const std::string& prompt, std::vector<std::string>& selections,
                             const codingSession& session, const BuiltRequest& built,
                             Interaction& ui) {
  if (mode == "edit") {
    project::EditPlan plan = VARNU_TRY(proposeEdit(ctx, session, built));
    ReviewOutcome outcome =
        VARNU_TRY(review(ctx, built.sources, session, plan, built.request, prompt, ui));
    // When nothing was applied, this changes no argument.
    followAppliedChanges(selections, outcome.applied);
    // A written batch is committed: an interrupt that arrived while it was
    // being written does not make the command report a failure.
    if (!outcome.applied.empty()) return {};
    // Nothing was written, so here an interrupt does become the command's error.
    VARNU_CHECK(ctx.check());
    return {};
  }
  // The built request is const, and test evidence may still have to be added, so a copy is sent.
  wire::Request request = built.request;
  if (const std::string& profile = session.questionTestProfile; !profile.empty()) {
    // Local test output is sent only after the user saw it and typed SEND.
    std::optional<wire::TestEvidence> evidence = VARNU_TRY(
        terminalTestEvidence(ctx, *session.root, profile, built.sources, request.Model, ui));
    // Without evidence the turn ends as a success and the question is not sent.
    if (!evidence) return {};
    request.TestEvidence = std::move(*evidence);
  }
  // A failed exchange returns here, so a partial answer is not recorded in the workbench.
  std::string answer = VARNU_TRY(streamAnswer(ctx, session.connection, request, ui));
  // An interrupted turn stays out of the transcript even if an answer came back; the check below
  // then reports the interrupt. What is recorded is the original prompt, without the plan prefix.
  if (!ctx.done() && session.workbench) session.workbench->record(prompt, answer);
  VARNU_CHECK(ctx.check());
  return {};
}

}  // namespace varnu::cli
