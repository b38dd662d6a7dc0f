// The Git commands: changes, changes --lines and review, and the changed
// files that --changed adds to a turn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/coding.h"
#include "cli/command.h"
#include "cli/interaction.h"
#include "platform/root_dir.h"

namespace varnu::cli {

// varnu changes [--lines]: the changed files, one sanitised path a line, or
// with --lines the changed line ranges.
base::Status changesCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io);

// varnu changes --lines and /changed-lines: the changed line ranges.
base::Status printChangedLines(const base::Context& ctx, const platform::RootDir& root,
                               Streams& io);

// The selection arguments extended by the changed files that no selection
// argument or read-only reference names yet (only with --changed).
base::Result<std::vector<std::string>> withChanged(const base::Context& ctx,
                                                   const std::vector<std::string>& selections,
                                                   const codingSession& session);

// The review flow of varnu review and /review: prepare, show, confirm with
// REVIEW, stream the answer, and keep the finding as the session's pending
// follow-up.
base::Status reviewGitDiff(const base::Context& ctx, codingSession& session,
                           std::string_view focus, const std::vector<std::string>& paths,
                           bool preview, Interaction& ui);

// What a workbench records as the user's side of a Git review exchange.
std::string gitReviewExchangePrompt(const wire::Request& request);

// The answer of a Git review and the finding excerpt a fix can be seeded with.
struct GitReviewAnswer {
  std::string answer;
  std::string finding;
};

// The Git review exchange of every face: sends the checked request, streams
// the answer to `shown` (or only collects it when it is null), and records
// the exchange in `workbench` if given.
base::Result<GitReviewAnswer> gitReviewExchange(const base::Context& ctx,
                                                const studio::Connection& connection,
                                                const wire::Request& request,
                                                Interaction* shown, Workbench* workbench);

// /fix-review TASK: an edit proposal for the pending review's finding over
// the selected reviewed files, sent only after PROPOSE and only while those
// files are as they were reviewed.
base::Status fixGitReview(const base::Context& ctx, const codingSession& session,
                          const std::string& task, std::vector<std::string>& selections,
                          Interaction& ui);

// varnu review [--model ROUTE] [--preview] [-f PATH]... [focus...]
base::Status gitReviewCommand(const base::Context& ctx, const std::vector<std::string>& args,
                              Streams& io);

}  // namespace varnu::cli
