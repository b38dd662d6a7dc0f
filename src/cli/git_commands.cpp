/*
 * Lists changed files and line ranges from Git, and puts a Git diff before a model whose answer
 * can seed an edit. A review is prepared, printed and confirmed in reviewGitDiff, then sent by
 * gitReviewExchange, which returns the answer with a finding excerpt. That excerpt and the
 * reviewed targets stay in session.pendingReview, which fixGitReview needs before it can propose
 * anything. A session that lives across calls is therefore what links a review to its fix.
 */
#include "cli/git_commands.h"

#include "base/flags.h"
#include "base/terminal_text.h"
#include "base/unicode.h"
#include "cli/answer.h"
#include "cli/settings.h"
#include "platform/terminal_input.h"
#include "project/git/changed_lines.h"
#include "project/git/changes.h"
#include "project/git/review.h"
#include "project/selection/paths.h"
#include "studio/requests.h"
#include "studio/git_review.h"
#include "wire/review_text.h"

namespace varnu::cli {

base::Status changesCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  // args[0] is the command word, so a plain call has size 1 and one with --lines has size 2.
  // Anything else, such as a third argument, gets the usage error before the folder is opened.
  const bool lines = args.size() == 2 && args[1] == "--lines";
  if (args.size() != 1 && !lines) return base::fail("usage: varnu changes [--lines]");
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  if (lines) return printChangedLines(ctx, root, io);
  auto changed = project::Changed(ctx, root);
  if (!changed) return base::fail(std::move(changed).error());
  std::string out;
  for (const std::string& path : *changed) out += base::terminalText(path) + "\n";
  return io.out.write(out);
}

// Ranges go to io.out and remarks to io.err, so redirected output holds nothing but range lines
// such as "src/a.cpp:10-14", a tab, the change, a tab and the snippet. Finding no ranges, or
// hitting the limits, still counts as success.
base::Status printChangedLines(const base::Context& ctx, const platform::RootDir& root,
                               Streams& io) {
  project::ContextResult result = VARNU_TRY(project::ChangedContext(ctx, root));
  std::string out;
  for (const project::ContextMatch& m : result.Matches) {
    out += base::terminalText(m.Match.Path) + ":" + std::to_string(m.StartLine) + "-" +
           std::to_string(m.EndLine) + "\t" + base::terminalText(m.Change) + "\t" +
           base::terminalText(m.Match.Snippet) + "\n";
  }
  VARNU_CHECK(io.out.write(out));
  if (result.Matches.empty()) {
    VARNU_CHECK(io.err.write("No selectable changed lines in this folder.\n"));
  }
  if (result.Limited) {
    VARNU_CHECK(io.err.write(
        "Some changes exceed the range limits. Open a smaller folder or select a range "
        "manually.\n"));
  }
  return {};
}

base::Result<std::vector<std::string>> withChanged(const base::Context& ctx,
                                                   const std::vector<std::string>& selections,
                                                   const codingSession& session) {
  std::vector<std::string> out = selections;
  if (!session.includeChanged) return out;
  std::vector<std::string> changed = VARNU_TRY(project::Changed(ctx, *session.root));
  auto named = [](const std::vector<std::string>& arguments, const std::string& path) {
    for (const std::string& argument : arguments) {
      if (project::SamePath(project::SelectionPath(argument), path)) return true;
    }
    return false;
  };
  for (const std::string& path : changed) {
    // The test runs against the growing out, not selections, so a path that occurs twice in
    // changed is added once.
    if (named(out, path) || named(session.references, path)) continue;
    out.push_back(path);
  }
  return out;
}

// Sending comes last: building the request, printing the patch and the typed confirmation must
// each succeed first. An empty patch, a preview and a refusal end early with success, and leave
// any earlier pendingReview untouched.
base::Status reviewGitDiff(const base::Context& ctx, codingSession& session,
                           std::string_view focus, const std::vector<std::string>& paths,
                           bool preview, Interaction& ui) {
  project::GitReview review = VARNU_TRY(project::PrepareGitReview(ctx, *session.root, paths));
  // This notice precedes the empty-patch exit, so when every changed path was omitted the user
  // learns the count and does not take the folder for unchanged.
  if (review.Omitted > 0) {
    VARNU_CHECK(ui.notice("Changed paths omitted for size or format (" +
                          std::to_string(review.Omitted) + ").\n"));
  }
  if (review.Patch.empty()) return ui.notice("No text changes available to review.\n");
  // The request is checked before anything is shown.
  wire::Request request =
      VARNU_TRY(studio::GitReviewRequest(session.route, focus, review.Patch));
  // The patch passed validReviewText, so it is shown as it is.
  VARNU_CHECK(ui.print(review.Patch));
  // Preview leaves before the terminal check and before a token is read, so it works without an
  // interactive terminal and without a login.
  if (preview) return {};
  if (!ui.canConfirm()) {
    return base::fail("use an interactive terminal to approve the Git diff, or use --preview");
  }
  // A false result does not tell a refusal from a cancelled context. The ctx.check() below turns a
  // cancellation into an error, while a plain refusal returns success.
  if (!ui.confirm(ctx,
                  "\nType REVIEW to send this diff and focus to " +
                      base::terminalText(session.route) + ": ",
                  "REVIEW")) {
    VARNU_CHECK(ui.notice("Kept the review on this device.\n"));
    VARNU_CHECK(ctx.check());
    return {};
  }
  // The connection is read after approval, and kept in the caller's session so that a later review
  // there need not read it again.
  if (session.connection.Token.empty()) session.connection = VARNU_TRY(readConnection());
  GitReviewAnswer answered =
      VARNU_TRY(gitReviewExchange(ctx, session.connection, request, &ui, session.workbench));
  // The finding seeds a follow-up fix proposal in an interactive session.
  session.pendingReview.reset();
  // A failed exchange has returned above with the old pending review intact. A completed one has
  // cleared it, so an answer without a finding, or a review without targets, leaves nothing to
  // fix.
  if (!answered.finding.empty() && !review.Targets.empty()) {
    session.pendingReview =
        project::GitReviewFollowUp{review.Targets, std::move(answered.finding)};
  }
  return {};
}

base::Result<GitReviewAnswer> gitReviewExchange(const base::Context& ctx,
                                                const studio::Connection& connection,
                                                const wire::Request& request,
                                                Interaction* shown, Workbench* workbench) {
  GitReviewAnswer out;
  if (shown) {
    out.answer = VARNU_TRY(streamAnswer(ctx, connection, request, *shown));
  } else {
    VARNU_CHECK(studio::Complete(
        connection, ctx, [&](std::string_view fragment) { out.answer.append(fragment); },
        request));
  }
  // A failed exchange returns before this point, so the workbench never records a prompt without
  // its completed answer.
  if (workbench) workbench->record(gitReviewExchangePrompt(request), out.answer);
  out.finding = wire::ReviewFindingExcerpt(out.answer);
  return out;
}

// Trimming the joined text drops the trailing space when request.Prompt is empty, which leaves
// just "Review the Git diff below."
std::string gitReviewExchangePrompt(const wire::Request& request) {
  return std::string(base::trimSpace("Review the Git diff below. " + request.Prompt));
}

// The finding, task and selections are printed before PROPOSE is asked for. The session is const
// here, so its pendingReview survives and the same finding can be used for another attempt.
base::Status fixGitReview(const base::Context& ctx, const codingSession& session,
                          const std::string& task, std::vector<std::string>& selections,
                          Interaction& ui) {
  if (!session.pendingReview || task.empty() || selections.empty()) {
    return base::fail("run /review, select reviewed files with /file, and use /fix-review TASK");
  }
  std::string text = "\nReview finding\n" + base::terminalText(session.pendingReview->Finding) +
                     "\n\nTask\n" + base::terminalText(task) + "\n\nSelected source\n";
  for (const std::string& selection : selections) text += base::terminalText(selection) + "\n";
  VARNU_CHECK(ui.print(text));
  if (!ui.confirm(ctx,
                  "\nType PROPOSE to send this task, finding, and selected source to " +
                      base::terminalText(session.route) + ": ",
                  "PROPOSE")) {
    VARNU_CHECK(ctx.check());
    return {};
  }
  // The copy switches instructions off for this turn alone; the caller's setting stays. Its root
  // and workbench are pointers, so both sessions still share those objects.
  codingSession fix = session;
  fix.sendInstructions = false;
  BuiltRequest built = VARNU_TRY(turnRequest("edit", task, selections, fix, {}));
  // This needs the request and sources that turnRequest built, and has to come before
  // turnWithRequest: an error here stops the edit from being sent.
  VARNU_CHECK(session.pendingReview->PrepareEdit(built.request, built.sources));
  return turnWithRequest(ctx, "edit", task, selections, fix, built, ui);
}

base::Status gitReviewCommand(const base::Context& ctx, const std::vector<std::string>& args,
                              Streams& io) {
  base::FlagSet flags("review", [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* model = flags.stringFlag("model", "local", "inference route from varnu models");
  bool* preview = flags.boolFlag("preview", false, "show the Git diff offline");
  base::FileArgs files;
  flags.var(&files, "f", "scope the review to a relative path, repeatable");
  // Parsing starts after the command word, so args must not be empty. A help request arrives as an
  // error of kind kFlagHelp and is turned into success.
  if (base::Status parsed = flags.parse({args.begin() + 1, args.end()}); !parsed) {
    if (base::errorIs(parsed.error(), base::ErrorKind::kFlagHelp)) return {};
    return parsed;
  }
  std::string focus;
  // Words left after the flags are joined with single spaces, so the focus needs no quotes:
  // "review -f a.cpp check locks" gives "check locks". Without such words it stays empty.
  for (size_t i = 0; i < flags.args().size(); ++i) {
    if (i) focus += ' ';
    focus += flags.args()[i];
  }
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  TerminalInteraction ui(io, platform::terminalReader());
  codingSession session;
  session.root = &root;
  session.route = *model;
  return reviewGitDiff(ctx, session, focus, files.values(), *preview, ui);
}

}  // namespace varnu::cli
