// search, context and explore through the built binary: real git
// repositories and plain folders, the fake Studio server for explore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {


// Runs the binary's search, context and explore commands in temporary trees and compares what they
// print. Every run takes its environment from the fixture's home, with extra variables laid over
// it. The explore tests build on the same fixture, adding a project and a fake server whose
// address and token travel in those variables. A test that needs a model reply registers it before
// the run, and can then read back the request the server received.
class LocalSearch : public ::testing::Test {
 protected:
  RunResult run(const std::string& cwd, std::vector<std::string> args,
                std::map<std::string, std::string> extra = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.env = home.env(extra);
    return runVarnu(o);
  }
  HomeFixture home;
};

TEST_F(LocalSearch, SearchInAGitSubFolderSkipsIgnoredAndFilteredFiles) {
  SKIP_UNDER_WINE("git");
  ProjectFixture p(true);
  p.write(".gitignore", "*.log\n");
  // Matches twice, by its name and by its third line. The tabs at both ends of that line are gone
  // from the expected output.
  p.write("app/Retry.go", "package app\n\n\tfunc retry() { // RETRY\t\n");
  // Text with an escape character is not searched line by line.
  p.write("app/escape.txt", "retry \x1b[31m\n");
  // Covered by *.log, so git add -A leaves it out of the commit.
  p.write("app/notes.log", "retry\n");
  // This file and app/dist are committed, so git's ignore rules do not explain their absence from
  // the output; the command's own filtering does. For dist the name alone is enough, even on a
  // plain file.
  p.write("app/vendor/lib.go", "retry\n");
  p.write("app/dist", "retry\n");
  // Lies outside app, where the command runs, so a hit here would mean the search had left its
  // folder.
  p.write("other/retry.txt", "retry\n");
  p.git({"add", "-A"});
  p.git({"commit", "-q", "-m", "files"});
  // Written after the commit and not added, so its hit shows that untracked files are searched
  // too.
  p.write("app/new.txt", "untracked Retry\n");
  RunResult r = run(p.path() + "/app", {"search", "retry"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Retry.go\n"
            "Retry.go:3: func retry() { // RETRY\n"
            "new.txt:1: untracked Retry\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(LocalSearch, NoMatchesAndTheQueryRules) {
  TempDir dir;
  writeFile(dir.path() + "/a.txt", "alpha beta\n");
  RunResult r = run(dir.path(), {"search", "alpha", "beta"});
  EXPECT_EQ(r.out, "a.txt:1: alpha beta\n");
  r = run(dir.path(), {"search", "gamma"});
  // Finding nothing counts as success. The notice goes to standard error, which keeps standard
  // output empty for a reader of the hits.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No matches in the files searched.\n");
  r = run(dir.path(), {"search"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: enter a single line of text up to 200 bytes\n");
}

TEST_F(LocalSearch, ExactlyOneHundredHitsThenTheLimitMessage) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 150; ++i) text += "hit " + std::to_string(i) + "\n";
  writeFile(dir.path() + "/many.txt", text);
  RunResult r = run(dir.path(), {"search", "HIT"});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 100);
  EXPECT_NE(r.out.find("many.txt:100: hit 99\n"), std::string::npos);
  EXPECT_EQ(r.err, "Search reached its limit. Try a smaller folder or a more specific query.\n");
}

// Which lines match agrees with git grep -i -F over a small real tree.
TEST_F(LocalSearch, LineHitsAgreeWithGitGrep) {
  ProjectFixture p(true);
  p.write("src/a.go", "func Open() {}\n// open the door\nOPENING\nclose\n\topen\t\n");
  p.write("src/b.py", "def reopen():\n    pass\nx = 'Open'\n");
  p.write("docs/guide.md", "# Opening\n\nNothing here.\r\nOpen with care\r\n");
  p.write("c.txt", "no final newline open");
  p.git({"add", "-A"});
  p.git({"commit", "-q", "-m", "tree"});
  RunResult r = run(p.path(), {"search", "open"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> ours;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    size_t first = line.find(':');
    if (first == std::string::npos) continue;  // a path hit
    size_t second = line.find(':', first + 1);
    // Keeps only path and line number, as in "src/a.go:5", because the command trims the text of a
    // line while git grep prints it as it stands.
    ours.insert(line.substr(0, second));
  }
  std::string grep = p.git({"grep", "-i", "-F", "-n", "--no-color", "-e", "open"});
  std::set<std::string> theirs;
  std::istringstream g(grep);
  for (std::string line; std::getline(g, line);) {
    size_t first = line.find(':');
    theirs.insert(line.substr(0, line.find(':', first + 1)));
  }
  EXPECT_EQ(ours, theirs);
  // Equal sets could both be empty or both too small, so the size is checked as well.
  EXPECT_EQ(ours.size(), 9u);
}

TEST_F(LocalSearch, ASlowGitEndsTheScanAtItsDeadlineAsLimited) {
  SKIP_UNDER_WINE("git");
  ProjectFixture p(true);
  p.write("a.txt", "needle\n");
  TempDir bin;
  // Comes first in PATH and so stands in for git. exec makes the sleeper the very process the
  // command started, with no shell left between them.
  writeFile(bin.path() + "/git", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((bin.path() + "/git").c_str(), 0755);
  RunResult r = run(p.path(), {"search", "needle"},
                    {{"PATH", bin.path() + ":/usr/bin:/bin"}});
  EXPECT_EQ(r.exitCode, 0);
  // The command has to stop by itself; being killed by the runner's timeout would not count.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "No matches in the files searched.\n"
            "Search reached its limit. Try a smaller folder or a more specific query.\n");
}

TEST_F(LocalSearch, AMissingGitMeansAFolderScan) {
  ProjectFixture p(true);
  p.write("a.txt", "needle\n");
  TempDir bin;
  // PATH names just an empty folder, so git cannot be found. Unlike a git that hangs, this still
  // yields the hit.
  RunResult r = run(p.path(), {"search", "needle"}, {{"PATH", bin.path()}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt:1: needle\n");
}

TEST_F(LocalSearch, ContextPrintsRangesAndItsMessages) {
  TempDir dir;
  writeFile(dir.path() + "/net/client.go",
            "package net\n\nfunc fetchUser() {\n\tretryDelay := 2\n}\n");
  writeFile(dir.path() + "/README.md", "nothing\n");
  // Terms are reported in lower case along with the parts of camel-case names: retryDelay gives
  // retrydelay, retry and delay. "fix" and "in" are not among them. The range 1-5 spans the whole
  // file, and README.md has no match and is left out.
  RunResult r = run(dir.path(), {"context", "fix", "retryDelay", "in", "fetchUser"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "net/client.go:1-5\tretrydelay, retry, delay, fetchuser, fetch, user\t"
            "func fetchUser() {\n");
  EXPECT_EQ(r.err, "");

  r = run(dir.path(), {"context", "unrelatedword"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No matching source ranges in the files searched.\n");

  // Neither word is usable as a term, which is an error with exit code 1, whereas a usable term
  // that matches nothing exits with 0.
  r = run(dir.path(), {"context", "do", "it"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: include a code term, filename, or feature in the task\n");
}

TEST_F(LocalSearch, ContextWithSixtyWordsReportsTheLimit) {
  TempDir dir;
  writeFile(dir.path() + "/a.txt", "wordaa\n");
  std::vector<std::string> args = {"context"};
  for (int i = 0; i < 60; ++i) {
    // The last two letters count in base 26: 0 gives wordaa, 26 gives wordba and 59 gives wordch.
    // All sixty words differ, so dropping duplicates cannot bring the number down. Only the first
    // is in the file, and its range is still printed beside the limit message.
    args.push_back("word" + std::string(1, char('a' + i / 26)) + std::string(1, char('a' + i % 26)));
  }
  RunResult r = run(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a.txt:1-1\twordaa\twordaa\n");
  EXPECT_EQ(r.err,
            "Context search reached its limit. Try a smaller folder or a more specific task.\n");
}

// Adds the server and a project to the local fixture. Token and address come from the environment,
// so no login has to run first.
class Explore : public LocalSearch {
 protected:
  RunResult explore(std::vector<std::string> args) {
    args.insert(args.begin(), "explore");
    return run(project.path(), std::move(args),
               {{"VARNU_TOKEN", kToken}, {"VARNU_SERVER", studio.origin()}});
  }
  FakeStudio studio;
  ProjectFixture project{true};
};

TEST_F(Explore, SendsTheTaskAndStartersThenSearchesLocally) {
  project.write("src/app/server.go", "package app\n");
  project.write("src/handler.go", "package app\n\nfunc Handle() { listenAndServe() }\n");
  project.write("notes.txt", "a\nb\n");
  // The plan is split across two events and wrapped in a code fence, so neither piece is valid
  // JSON alone. "listenandserve" repeats the first query in another case and is missing from the
  // printed terms.
  studio.on("POST", "/api/complete",
            Answer::events({R"({"delta":"```json\n{\"queries\":[\"ListenAndServe\","})",
                            R"({"delta":"\"src/app/server.go\",\"listenandserve\"]}\n```"})",
                            R"({"done":true})"}));
  RunResult r = explore({"--model", "gpu", "-f", "notes.txt", "-f", "src/handler.go:1-2",
                         "find", "the", "server"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Requesting search terms from gpu with 2 starter selections\u2026\n"
            "Search terms \u00b7 ListenAndServe, src/app/server.go\n");
  // The first range matches by text regardless of case, the second by its path, since server.go
  // holds only the package line.
  EXPECT_EQ(r.out,
            "src/handler.go:1-3\tListenAndServe\tfunc Handle() { listenAndServe() }\n"
            "src/app/server.go:1-1\tsrc/app/server.go\tpackage app\n");
  ASSERT_EQ(studio.requests().size(), 1u);
  EXPECT_EQ(studio.requests()[0].body,
            R"({"prompt":"find the server","model":"gpu","mode":"context-queries","context":)"
            R"("[{\"path\":\"notes.txt\",\"content\":\"a\\nb\\n\"},)"
            R"({\"path\":\"src/handler.go\",\"content\":\"package app\\n\\n\",)"
            R"(\"startLine\":1,\"endLine\":2}]"})");
}

TEST_F(Explore, EmptyPlanOversizedPlanAndBadTask) {
  studio.on("POST", "/api/complete", Answer::events({R"({"delta":"{\"queries\":[]}","done":true})"}));
  RunResult r = explore({"task"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "Requesting search terms from local with 0 starter selections\u2026\n"
            "The model suggested no search terms.\n");

  // A valid plan in the first bytes does not help once the reply passes 3,072.
  Answer big = Answer::events({R"({"delta":"{\"queries\":[\"a\"]}"})",
                               R"({"delta":")" + std::string(3100, ' ') + R"("})"});
  // The server keeps the connection open after these 17 plus 3,100 bytes, so the command must fail
  // on size without waiting for the reply to end.
  big.hangAfterChunks = true;
  studio.on("POST", "/api/complete", big);
  r = explore({"task"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.err,
            "Requesting search terms from local with 0 starter selections\u2026\n"
            "varnu: the model's search plan exceeds the size limit\n");

  // An argument is present but holds only spaces, which is refused like a missing task.
  r = explore({"  "});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("varnu: enter a search task up to 800 UTF-8 bytes\n"), std::string::npos);
}

}  // namespace
}  // namespace varnu::testing
