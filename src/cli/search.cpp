/*
 * Finds places in the current project by text, by task or with search terms from a model. Each
 * command opens the current folder as its root, gets a result from the search or studio layer and
 * builds the whole output as one string before writing it. Result rows go to standard output and
 * notices to standard error, so a pipe receives rows alone. Context suggestions and exploration
 * differ in where their ranges come from but end in the same result printer.
 */
#include "cli/search.h"

#include "base/flags.h"
#include "base/terminal_text.h"
#include "cli/settings.h"
#include "project/search/text_search.h"
#include "studio/exploration.h"

namespace varnu::cli {

base::Status searchCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  project::SearchResult result = VARNU_TRY(project::Search(ctx, root, joinRest(args)));
  std::string out;
  for (const project::SearchMatch& m : result.Matches) {
    if (m.Line == 0) {
      out += base::terminalText(m.Path) + "\n";
    } else {
      out += base::terminalText(m.Path) + ":" + std::to_string(m.Line) + ": " +
             base::terminalText(m.Snippet) + "\n";
    }
  }
  VARNU_CHECK(io.out.write(out));
  // Finding nothing is still a success: the notice is written and the status stays good. A search
  // that hit its limit without a match prints both notices.
  if (result.Matches.empty()) VARNU_CHECK(io.err.write("No matches in the files searched.\n"));
  if (result.Limited) {
    VARNU_CHECK(io.err.write(
        "Search reached its limit. Try a smaller folder or a more specific query.\n"));
  }
  return {};
}

base::Status printContextResult(const std::vector<project::ContextMatch>& matches, bool limited,
                                const std::vector<std::string>& queries, Streams& io) {
  (void)queries;  // printed by the exploration, which has them
  std::string out;
  for (const project::ContextMatch& m : matches) {
    // An import relation takes precedence over matched terms as the reason shown. With ImportedBy
    // `a.cpp` and Symbol `Foo` the column reads `a.cpp imports Foo`; without an importer it lists
    // the terms, and is empty when there are none.
    std::string reason = m.ImportedBy.empty() ? joinWith(m.Terms.value_or(std::vector<std::string>{}), ", ")
                                              : m.ImportedBy + " imports " + m.Symbol;
    out += base::terminalText(m.Match.Path) + ":" + std::to_string(m.StartLine) + "-" +
           std::to_string(m.EndLine) + "\t" + base::terminalText(reason) + "\t" +
           base::terminalText(m.Match.Snippet) + "\n";
  }
  VARNU_CHECK(io.out.write(out));
  if (matches.empty()) {
    VARNU_CHECK(io.err.write("No matching source ranges in the files searched.\n"));
  }
  if (limited) {
    VARNU_CHECK(io.err.write(
        "Context search reached its limit. Try a smaller folder or a more specific task.\n"));
  }
  return {};
}

base::Status printContextSuggestions(const base::Context& ctx, const platform::RootDir& root,
                                     std::string_view task, Streams& io) {
  project::ContextResult result = VARNU_TRY(project::SuggestContext(ctx, root, task));
  return printContextResult(result.Matches, result.Limited, result.Queries, io);
}

base::Status contextCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  return printContextSuggestions(ctx, root, joinRest(args), io);
}

base::Status explore(const base::Context& ctx, const codingSession& session,
                     std::string_view task, const std::vector<std::string>& selections,
                     Streams& io) {
  // Written before the request, so the user sees the route and the number of selections even if
  // the request then fails.
  VARNU_CHECK(io.err.write("Requesting search terms from " + base::terminalText(session.route) +
                           " with " + std::to_string(selections.size()) +
                           " starter selections\u2026\n"));
  project::ContextResult result = VARNU_TRY(studio::ExploreWorkspace(
      session.connection, ctx, *session.root, session.route, task, selections));
  // Without search terms the function ends here, so the notices about missing ranges and limits
  // are not added to this one.
  if (result.Queries.empty()) {
    return io.err.write("The model suggested no search terms.\n");
  }
  VARNU_CHECK(
      io.err.write("Search terms \u00b7 " + base::terminalText(joinWith(result.Queries, ", ")) +
                   "\n"));
  return printContextResult(result.Matches, result.Limited, result.Queries, io);
}

base::Status exploreCommand(const base::Context& ctx, const std::vector<std::string>& args,
                            Streams& io) {
  base::FlagSet flags("explore", [&io](std::string_view text) { (void)io.err.write(text); });
  std::string* model = flags.stringFlag("model", "local", "inference route from varnu models");
  base::FileArgs files;
  flags.var(&files, "f", "starter path or path:START-END to send with the search task, repeatable");
  VARNU_CHECK(flags.parse({args.begin() + 1, args.end()}));
  platform::RootDir root = VARNU_TRY(platform::RootDir::open("."));
  codingSession session;
  // The session only borrows the root. `root` must stay alive until `explore` returns, and the
  // pointer must be set because `explore` dereferences it without a check.
  session.root = &root;
  session.route = *model;
  session.connection = VARNU_TRY(readConnection());
  return explore(ctx, session, joinWith(flags.args(), " "), files.values(), io);
}

}  // namespace varnu::cli
