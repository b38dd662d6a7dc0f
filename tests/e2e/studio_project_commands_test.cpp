// varnu project and its subcommands through the built binary against the fake
// Studio server: exact output, the requests sent, and the failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"
#include "support/studio_project.h"

namespace varnu::testing {
namespace {

const std::string kBad = "\xEF\xBF\xBD";  // what the sanitiser puts for a control character
// Compared byte for byte, both alone and after the line that names the paired project, so a change
// to the command's help has to be made here too, along with the size checked below.
const std::string kHelp =
    "  varnu project chats                 List recent conversations and their IDs\n"
    "  varnu project search [--cursor TOKEN] QUERY  Search titles and messages\n"
    "  varnu project show [--latest|--around MESSAGE|--before MESSAGE|--after MESSAGE] ID\n"
    "  varnu project branch --after MESSAGE [--title TITLE] ID\n"
    "  varnu project retry --reply MESSAGE --model ROUTE ID\n"
    "  varnu project revise --message MESSAGE --prompt TEXT --model ROUTE ID\n"
    "  varnu project files                 List reusable project files and their IDs\n"
    "  varnu project export --output FILE  Download this project's saved content\n"
    "  varnu project instructions         Show the saved instructions for this project\n"
    "  varnu project chat [flags] [PROMPT]  Start or resume a synced conversation\n"
    "\n"
    "Use --resume ID to continue a chat, -f PATH for local files, and --ref ID for\n"
    "project files. Leave out PROMPT to chat interactively. Run project chat -h\n"
    "for all options.\n";
// The same text is expected whether the server answers the project lookup with 401 or with 404.
const std::string kNotPaired =
    "varnu: project access requires an active Project sync token from Studio \u2192 Desktop & "
    "CLI\n";

// Runs one subcommand per call with run() and reads the traffic back with calls(). The project
// name holds a control character on purpose, so each output that shows the name also checks that
// it is cleaned.
class ProjectCommands : public StudioProjectTest {
 protected:
  ProjectCommands() {
    studio.on("GET", "/api/sync/project", Answer::json(R"({"id":"p1","name":"Shop\u001b"})"));
  }

  // args is a copy, so the caller's list stays as it was and can still be printed in a trace. An
  // empty list runs the bare project command.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "project");
    return runVarnu(options(std::move(args)));
  }

  // The requests after the pairing check, as "METHOD PATH[?QUERY]".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : studio.requests()) {
      // Since the pairing check is left out, an empty result means that nothing followed it. Tests
      // that expect no contact at all look at studio.requests() instead.
      if (r.path == "/api/sync/project") continue;
      // The query is shown as sent, still encoded: a position of "m 8" appears as before=m+8.
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(ProjectCommands, HelpNeedsNoConnectionAndWrongUseIsRefused) {
  // Pins the length of the expected text itself, so a slip in its columns or line ends is noticed
  // apart from what the program prints.
  EXPECT_EQ(kHelp.size(), 908u);
  for (const char* word : {"help", "-h", "--help"}) {
    // Built by hand rather than with run(), which adds the connection options: help has to work
    // with no login.
    RunResult r = runVarnu({.args = {"project", word}, .cwd = project.path(), .env = home.env()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, "");
  }
  // The same setup without a login, but with a command that needs one, fails. That shows the help
  // runs above really had no connection to use.
  RunResult noLogin =
      runVarnu({.args = {"project", "chats"}, .cwd = project.path(), .env = home.env()});
  EXPECT_EQ(noLogin.exitCode, 1);
  EXPECT_EQ(noLogin.err, "varnu: run varnu login first\n");

  // Covers an unknown word, extra arguments after commands that take none, and Chats, which is
  // refused because command names are case-sensitive.
  for (V args : {V{"frobnicate"}, V{"help", "me"}, V{"chats", "all"}, V{"files", "x"},
                 V{"instructions", "-v"}, V{"Chats"}}) {
    SCOPED_TRACE(args[0]);
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "varnu: run varnu project help for project commands\n");
  }
  // Wrong use is found before the pairing check, so not even the project lookup was made.
  EXPECT_TRUE(studio.requests().empty());

  // With no subcommand the pairing is checked, and the help follows the project's name.
  RunResult paired = run({});
  EXPECT_EQ(paired.exitCode, 0) << paired.err;
  EXPECT_EQ(paired.out, "Paired project  Shop" + kBad + "\n\n" + kHelp);
}

TEST_F(ProjectCommands, EveryPairedCommandFailsForAnUnpairedToken) {
  for (int status : {401, 404}) {
    studio.on("GET", "/api/sync/project", Answer::json(R"({"error":"nope"})", status));
    // Each argument list is complete, so the run gets past the usage checks and fails at the
    // pairing check.
    for (V args : {V{}, V{"chats"}, V{"files"}, V{"instructions"}, V{"show", "c1"},
                   V{"search", "q"}, V{"branch", "--after", "m", "c1"},
                   V{"retry", "--reply", "m", "--model", "gpu", "c1"}, V{"chat", "hi"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      RunResult r = run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, kNotPaired);
    }
  }
  // After a refused lookup no command goes on to its own request.
  EXPECT_TRUE(calls().empty());
}

TEST_F(ProjectCommands, Listings) {
  // The second record spells its keys ID, Mode and Title, and they must be read like the
  // lower-case ones.
  studio.onSequence("GET", "/api/sync/chats",
                    {Answer::json(R"([{"id":"c1","mode":"code","title":"Fix \u001b[1m"},)"
                                  R"({"ID":"c2","Mode":"chat","Title":"Plan"}])"),
                     Answer::json("[]")});
  // A null list has to be treated like an empty one.
  studio.onSequence("GET", "/api/sync/files",
                    {Answer::json(R"([{"id":"f1","path":"docs/guide.md","size":1234}])"),
                     Answer::json("null")});
  studio.onSequence("GET", "/api/sync/instructions",
                    {Answer::json(R"({"instructions":"Use tabs.\nNo \u001b."})"),
                     Answer::json(R"({"instructions":""})")});
  // The order matters: the first run of a command takes the first answer of its sequence and the
  // second run the empty one. The notes about empty lists go to standard error, while the one
  // about missing instructions goes to standard output.
  struct Case {
    std::string command, out, err;
  } cases[] = {
      {"chats", "c1\tcode\tFix " + kBad + "[1m\nc2\tchat\tPlan\n", ""},
      {"chats", "", "This project has no conversations yet.\n"},
      {"files", "f1\tdocs/guide.md\t1234 bytes\n", ""},
      {"files", "", "This project has no reusable files yet.\n"},
      {"instructions", "Use tabs.\nNo " + kBad + ".\n", ""},
      {"instructions", "This project has no saved instructions.\n", ""},
  };
  // Cleaning replaces the escape character alone, so the rest of a colour code, [1m, stays visible
  // in the title.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + c.out);
    RunResult r = run({c.command});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ProjectCommands, ShowWritesAWholeConversationOrOnePageWithItsCursors) {
  // The tool role is there to show that a message not from the user is printed under Varnu.
  studio.on("GET", "/api/sync/chats/c%2F1",
            Answer::json(R"({"id":"c/1","title":"Cart bug","mode":"code","projectId":"p1",)"
                         R"("messages":[{"role":"user","content":"Why?"},)"
                         R"({"role":"tool","content":"Because\u001b."}],)"
                         R"("files":[{"path":"cart.py","size":99}]})"));
  RunResult whole = run({"show", "c/1"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // Shared by both forms of show: title, cleaned project name with the mode, and the attached file
  // with its size.
  const std::string heading = "Cart bug\nShop" + kBad + " \u00b7 code\nAttached  cart.py (99 bytes)\n";
  EXPECT_EQ(whole.out, heading + "\nYou\nWhy?\n\nVarnu\nBecause" + kBad + ".\n");

  // Unlike the whole conversation, a page has message IDs, cursors to its neighbours and an
  // origin, and each of these adds something to the output.
  studio.on("GET", "/api/sync/chats/c%2F1/messages",
            Answer::json(R"({"id":"c/1","title":"Cart bug","mode":"code",)"
                         R"("files":[{"path":"cart.py","size":99}],)"
                         R"("messages":[{"id":"m5","role":"user","content":"Again"},)"
                         R"({"id":"m6","role":"assistant","content":"Sure"}],)"
                         R"("older":"m4","newer":"m7","retryModel":"gpu","revisedPrompt":true,)"
                         R"("origin":{"chatId":"c0","messageId":"m2","title":"Origin"}})"));
  RunResult page = run({"show", "--before", "m 8", "c/1"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  // The cursors become ready commands: older m4 gives --before m4 and newer m7 gives --after m7.
  // The -- before the ID ends the flags, so an ID that starts with a dash would still work when
  // pasted.
  EXPECT_EQ(page.out, heading +
                          "Revised with gpu\n"
                          "From Origin\n  varnu project show --around m2 -- c0\n"
                          "\nYou \u00b7 m5\nAgain\n\nVarnu \u00b7 m6\nSure\n"
                          "\nEarlier  varnu project show --before m4 -- c/1\n"
                          "\nLater    varnu project show --after m7 -- c/1\n");
  EXPECT_EQ(page.err, "");
  // The ID is escaped as a path segment, where the slash becomes %2F, and the position as a query
  // value, where the space becomes +. The parentheses round V{...} hide its comma from the macro.
  EXPECT_EQ(calls(), (V{"GET /api/sync/chats/c%2F1", "GET /api/sync/chats/c%2F1/messages?before=m+8"}));

  // --latest asks without a query; a server without paging answers from the
  // whole conversation, without message identifiers.
  studio.clearRequests();
  // A 405 here stands for a server that has no paging. The answer for the whole conversation is
  // still registered, since clearRequests() drops the record of requests and not the answers.
  studio.on("GET", "/api/sync/chats/c%2F1/messages", Answer::json(R"({"error":"no"})", 405));
  RunResult latest = run({"show", "--latest", "c/1"});
  ASSERT_EQ(latest.exitCode, 0) << latest.err;
  EXPECT_EQ(latest.out, whole.out);
  // The page is tried first and the whole conversation fetched after it.
  EXPECT_EQ(calls(), (V{"GET /api/sync/chats/c%2F1/messages", "GET /api/sync/chats/c%2F1"}));

  // With a position the same answer is an error.
  RunResult around = run({"show", "--around", "m5", "c/1"});
  // The whole conversation can't stand in for a page around m5, so the server's own error text is
  // shown.
  EXPECT_EQ(around.exitCode, 1);
  EXPECT_EQ(around.err, "varnu: no\n");
}

TEST_F(ProjectCommands, ShowTakesALoneDashIdentifierAndChecksItsArguments) {
  // The leading dash makes this look like a flag, yet as the lone argument it must be taken as the
  // conversation ID.
  const std::string dashID = "-Ab3_defghijklmnopqrst";
  ASSERT_EQ(dashID.size(), 22u);
  // Null messages and files count as empty: the output is the heading alone, with no Attached
  // line.
  studio.on("GET", "/api/sync/chats/" + dashID,
            Answer::json(R"({"title":"Dash","mode":"chat","messages":null,"files":null})"));
  RunResult r = run({"show", dashID});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Dash\nShop" + kBad + " \u00b7 chat\n");

  struct Case {
    V args;
    std::string err;
  } cases[] = {
      {{"show"}, "varnu: provide one conversation ID\n"},
      {{"show", "a", "b"}, "varnu: provide one conversation ID\n"},
      {{"show", "--latest", "--around", "M", "ID"}, "varnu: choose one transcript position\n"},
      {{"show", "--before", "M", "--after", "N", "ID"}, "varnu: choose one transcript position\n"},
  };
  studio.clearRequests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult failed = run(c.args);
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, c.err);
  }
  // Arguments are checked before the pairing, so these runs send nothing.
  EXPECT_TRUE(studio.requests().empty());

  // Help asked for with -h is a success but goes to standard error, unlike project help, which
  // goes to standard output.
  RunResult usage = run({"show", "-h"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_NE(usage.err.find("Usage of project show:"), std::string::npos) << usage.err;
  EXPECT_NE(usage.err.find("show a page before the supplied message"), std::string::npos);
}

TEST_F(ProjectCommands, DotIdentifiersReachTheServerAsOnePathSegment) {
  // Path clean-up would drop a "." segment and let ".." swallow the one before it, so a request
  // could reach another address. The answers are registered under the literal paths, which the
  // program has to send unchanged.
  for (const std::string id : {".", ".."}) {
    const std::string chat = "/api/sync/chats/" + id;
    studio.on("GET", chat, Answer::json(R"({"title":"T","mode":"code","messages":[]})"));
    studio.on("GET", chat + "/messages", Answer::json(R"({"title":"T","mode":"code"})"));
    studio.on("POST", chat + "/branch", Answer::json(R"({"id":"c9","title":"B","mode":"code"})"));
    studio.on("POST", chat + "/retry", Answer::events({R"({"done":true,"id":"c9"})"}));
  }
  // Returns the ID that the chat case resumes.
  studio.on("POST", "/api/sync/turn", Answer::events({R"({"done":true,"id":".."})"}));
  struct Case {
    V args;
    V calls;
  } cases[] = {
      {{"show", "."}, {"GET /api/sync/chats/."}},
      {{"show", "--latest", "."}, {"GET /api/sync/chats/./messages"}},
      {{"show", "--latest", ".."}, {"GET /api/sync/chats/../messages"}},
      {{"show", "--around", "m1", ".."}, {"GET /api/sync/chats/../messages?around=m1"}},
      {{"branch", "--after", "m2", ".."}, {"POST /api/sync/chats/../branch"}},
      {{"retry", "--reply", "m2", "--model", "local", "."}, {"POST /api/sync/chats/./retry"}},
      {{"revise", "--message", "m1", "--prompt", "p", "--model", "local", ".."},
       {"POST /api/sync/chats/../retry"}},
      {{"chat", "--resume", "..", "hi"}, {"GET /api/sync/chats/..", "POST /api/sync/turn"}},
  };
  // The record is cleared for each case, so calls() holds that run alone. The lists also show that
  // revise posts to the same retry address as retry, and that a resumed chat fetches the
  // conversation before its turn.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    studio.clearRequests();
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(ProjectCommands, SearchPagesWithACursor) {
  studio.onSequence(
      "POST", "/api/sync/chats/search",
      {Answer::json(R"({"matches":[{"id":"c1","mode":"code","title":"Cart",)"
                    R"("excerpt":"total \u001b wrong","messageId":"m3"},)"
                    R"({"id":"c2","mode":"chat","title":"Plan"}],"next":"CUR2"})"),
       Answer::json(R"({"matches":[]})")});
  RunResult first = run({"search", " cart ", "total "});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  // The second match has neither excerpt nor message ID, so it takes one line and offers no show
  // command.
  EXPECT_EQ(first.out,
            "c1\tcode\tCart\n  total " + kBad + " wrong\n  varnu project show --around m3 -- c1\n"
            "c2\tchat\tPlan\n");
  // The hint goes to standard error, which leaves standard output with nothing but results.
  EXPECT_EQ(first.err, "More results available with --cursor CUR2 before the search phrase.\n");
  RunResult second = run({"search", "--cursor", "CUR2", "cart total"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "No matching conversations in this project.\n");
  auto seen = studio.requests();
  // Two runs of two requests each, a pairing check and a search, so the searches are at 1 and 3.
  ASSERT_EQ(seen.size(), 4u);
  // Joined with single spaces, then trimmed: spaces inside an argument stay.
  EXPECT_EQ(seen[1].body, R"({"query":"cart  total"})");
  // The cursor is a separate member beside the phrase; the first body leaves it out altogether.
  EXPECT_EQ(seen[3].body, R"({"query":"cart total","cursor":"CUR2"})");

  studio.clearRequests();
  // A phrase of spaces is empty once trimmed and is refused before the pairing check.
  RunResult empty = run({"search", "  "});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.err, "varnu: provide a conversation search phrase\n");
  EXPECT_TRUE(studio.requests().empty());
}

// The action identifier a branch or retry request carried.
std::string actionIDOf(const RecordedRequest& r) {
  // Reads the value straight from the JSON text, up to the next quote. A body without the key
  // gives an empty string, which base32ID() then rejects.
  const std::string key = "\"actionId\":\"";
  size_t at = r.body.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return r.body.substr(at, r.body.find('"', at) - at);
}

bool base32ID(const std::string& id) {
  // Accepts exactly 26 characters of the base32 alphabet, so lower case, padding and the digits 0,
  // 1, 8 and 9 all fail.
  return id.size() == 26 &&
         id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos;
}

TEST_F(ProjectCommands, BranchDrawsOrReusesARequestIdentifier) {
  // The first request fails and the second succeeds, so that the identifier can be carried from
  // one to the other.
  studio.onSequence("POST", "/api/sync/chats/c%2F1/branch",
                    {Answer::json(R"({"error":"busy"})", 503),
                     Answer::json(R"({"id":"c9","title":"Try \"two\"\u001b","mode":"code"})")});
  RunResult failed = run({"branch", "--after", "m4", "--title", "Try", "c/1"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  // No identifier was given, so this one was drawn by the program. It has to be read from the
  // request, as it can't be known beforehand.
  const std::string id = actionIDOf(studio.requests().back());
  EXPECT_TRUE(base32ID(id)) << id;
  // The hint has to name the identifier that was really sent; with another one a repeat would be a
  // new request to the server.
  EXPECT_EQ(failed.err,
            "To retry the same branch request, use --request-id " + id + ".\nvarnu: busy\n");
  EXPECT_EQ(studio.requests().back().body,
            R"({"messageId":"m4","actionId":")" + id + R"(","title":"Try"})");

  // Repeats the request with the identifier from the hint. Without --title the title member is
  // left out rather than sent empty.
  RunResult again = run({"branch", "--after", "m4", "--request-id", id, "c/1"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The title is printed in quotes, so its own quotes get a backslash, while the control character
  // is replaced as elsewhere.
  EXPECT_EQ(again.out, "Branch \"Try \\\"two\\\"" + kBad + "\"\n" + studio.origin() +
                           "/studio#chat=c9\nContinue with varnu project chat --resume c9\n");
  EXPECT_EQ(studio.requests().back().body,
            R"({"messageId":"m4","actionId":")" + id + R"("})");

  // Two fresh requests draw two identifiers.
  RunResult other = run({"branch", "--after", "m4", "c/1"});
  EXPECT_EQ(other.exitCode, 0) << other.err;
  std::string otherID = actionIDOf(studio.requests().back());
  EXPECT_TRUE(base32ID(otherID)) << otherID;
  EXPECT_NE(otherID, id);

  studio.clearRequests();
  // In turn: no message, no conversation, and two conversations.
  for (V args : {V{"branch", "c/1"}, V{"branch", "--after", "m4"},
                 V{"branch", "--after", "m4", "a", "b"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "varnu: provide --after MESSAGE and one conversation ID\n");
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(ProjectCommands, RetryAndReviseStreamTheAnswerWithNoticesAndHints) {
  // Retry and revise share this address, so one answer serves both runs below. Its text comes in
  // two pieces that must be joined with nothing between them.
  studio.on("POST", "/api/sync/chats/c1/retry",
            Answer::events({R"({"delta":"New \u001b"})", R"({"delta":"answer","done":true,"id":"c1"})"}));
  RunResult retried = run({"retry", "--reply", "m4", "--model", "gpu-coder", "c1"});
  ASSERT_EQ(retried.exitCode, 0) << retried.err;
  EXPECT_EQ(retried.out, "New " + kBad + "answer\nRetry conversation\n" + studio.origin() +
                             "/studio#chat=c1\n");
  // This notice speaks of the saved question; the one for revise speaks of the revised question.
  EXPECT_EQ(retried.err,
            "Model gpu-coder receives the saved question, earlier messages, current conversation "
            "files, and current project instructions.\n");
  const RecordedRequest sent = studio.requests().back();
  // The answer comes as an event stream, so the request has to ask for one.
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  const std::string id = actionIDOf(sent);
  EXPECT_TRUE(base32ID(id)) << id;
  EXPECT_EQ(sent.body, R"({"messageId":"m4","actionId":")" + id + R"(","model":"gpu-coder"})");

  RunResult revised = run({"revise", "--message", "m3", "--prompt", "  and <b>?", "--model",
                           "quality", "--request-id", "R1", "c1"});
  ASSERT_EQ(revised.exitCode, 0) << revised.err;
  EXPECT_EQ(revised.out, "New " + kBad + "answer\nRevised conversation\n" + studio.origin() +
                             "/studio#chat=c1\n");
  EXPECT_EQ(revised.err, "");  // no notice for a route that is not a GPU one
  EXPECT_EQ(studio.requests().back().body,
            R"({"messageId":"m3","actionId":"R1","model":"quality","prompt":"  and \u003cb\u003e?"})");

  studio.on("POST", "/api/sync/chats/c1/retry",
            Answer::events({R"({"delta":"part"})", R"({"error":"worker lost"})"}));
  // The text received before the error is kept and ended with a newline, and no link follows it.
  // The hint names revise, so the user repeats the right command.
  RunResult failed = run({"revise", "--message", "m3", "--prompt", "p", "--model", "self",
                          "--request-id", "R2", "c1"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "part\n");
  EXPECT_EQ(failed.err,
            "Model self receives the revised question, earlier messages, current conversation "
            "files, and current project instructions.\n"
            "To repeat the same revise request, use --request-id R2.\nvarnu: worker lost\n");

  studio.clearRequests();
  const std::string retryUsage =
      "varnu: provide --reply MESSAGE, --model ROUTE and one conversation ID\n";
  const std::string reviseUsage =
      "varnu: provide --message MESSAGE, --prompt TEXT, --model ROUTE and one conversation ID\n";
  // Each case lacks one required part. The last prompt is given but holds just a space and a tab,
  // which counts as missing.
  struct Case {
    V args;
    std::string err;
  } cases[] = {
      {{"retry", "--reply", "m", "c1"}, retryUsage},
      {{"retry", "--model", "gpu", "c1"}, retryUsage},
      {{"retry", "--reply", "m", "--model", "gpu"}, retryUsage},
      {{"revise", "--message", "m", "--model", "gpu", "c1"}, reviseUsage},
      {{"revise", "--message", "m", "--prompt", " \t", "--model", "gpu", "c1"}, reviseUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(studio.requests().empty());
}

TEST_F(ProjectCommands, ExportSavesANewFileWithoutAPairingCheck) {
  const std::string body = R"({"project":{"id":"p1"}})";
  studio.on("GET", "/api/sync/export", Answer::json(body));
  // The "out/.." part cancels itself, so the file must land directly in the project directory.
  RunResult r = run({"export", "--output", "out/../export.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The program reports the resolved path, so the expected one is resolved too; a link in the
  // project's path would otherwise make the texts differ.
  const std::string saved = std::filesystem::canonical(project.path()).string() + "/export.json";
  EXPECT_EQ(r.out, "Saved project export to " + shownPath(saved) + "\n");
  EXPECT_EQ(readFile(saved), body);
  // One request in total means that export goes straight to its own address, without the project
  // lookup.
  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_EQ(studio.requests()[0].path, "/api/sync/export");

  // The whole tree is compared, so a refused export may neither change the existing file nor leave
  // another one behind.
  auto before = snapshotTree(project.path());
  RunResult again = run({"export", "--output", "export.json"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "varnu: the export destination already exists\n");
  EXPECT_EQ(snapshotTree(project.path()), before);

  for (V args : {V{"export"}, V{"export", "--output", " "}, V{"export", "--output", "a", "b"}}) {
    RunResult bad = run(args);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "varnu: use varnu project export --output FILE\n");
  }
  // Still the single request of the first run: neither the taken destination nor the wrong
  // arguments led to a download.
  EXPECT_EQ(studio.requests().size(), 1u);
}

}  // namespace
}  // namespace varnu::testing
