// The built varnu binary running `instructions` in a project folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// Runs `varnu instructions` in a temporary project with a temporary home and checks which
// AGENTS.md files it prints for the given paths. The helper puts the command name before the
// test's arguments, so each test lists just the options that select files. Expected texts are
// exact, blank lines included.
RunResult instructions(const ProjectFixture& project, const HomeFixture& home,
                       std::vector<std::string> args) {
  RunOptions o;
  o.args = {"instructions"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.cwd = project.path();
  o.env = home.env();
  o.timeoutMs = 20000;
  return runVarnu(o);
}

TEST(InstructionsBinary, ShowsTheFilesOfNestedFolders) {
  HomeFixture home;
  ProjectFixture project;
  project.write("AGENTS.md", "Root rule.\r\n");
  project.write("src/AGENTS.md", "Source rule \u200b.\n");
  project.write("src/app/run.py", "print()\n");
  project.write("src/app/deep/AGENTS.md", "   \n");  // blank: skipped
  project.write("lib/AGENTS.md", "Not on the way.\n");
  std::filesystem::create_directories(project.path() + "/docs");
  project.write("docs/AGENTS.md", "Docs rule.\n");
  // Taken before the run to show at the end that the command leaves the project unchanged.
  auto before = snapshotTree(project.path());

  // The paths lead through src, docs and src/app/deep. docs/guide.md must not exist, as --new
  // refuses existing files; deep/x.py does not exist either, and -f accepts it.
  RunResult r = instructions(project, home, {"-f", "src/app/run.py:1-1", "--new", "docs\\guide.md",
                                             "-f", "src/app/deep/x.py"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The root file is printed once although three paths share it, and the folders come in
  // alphabetical order. CRLF becomes a plain newline, and the zero-width space becomes U+FFFD.
  EXPECT_EQ(r.out,
            "\nAGENTS.md\nRoot rule.\n\n"
            "\ndocs/AGENTS.md\nDocs rule.\n\n"
            "\nsrc/AGENTS.md\nSource rule \ufffd.\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshotTree(project.path()), before);
}

TEST(InstructionsBinary, NothingToShowAndFailures) {
  HomeFixture home;
  ProjectFixture project;
  project.write("docs/guide.md", "x\n");

  RunResult none = instructions(project, home, {"-f", "docs/guide.md"});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No applicable AGENTS.md instructions.\n");

  // Help goes to stderr, yet the status is 0.
  RunResult help = instructions(project, home, {"-help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.err.find("new file path, repeatable"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--new", "docs/guide.md"},
       "varnu: \"docs/guide.md\" already exists. Select it as an existing file to edit\n"},
      {{"extra"}, "varnu: usage: varnu instructions [-f FILE] [--new FILE]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    RunResult r = instructions(project, home, c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // A project file that is a link to a file outside is never shown.
  SKIP_UNDER_WINE("symbolic links that the Windows program sees (Wine follows Unix links)");
  TempDir outside;
  writeFile(outside.path() + "/AGENTS.md", "secret\n");
  std::filesystem::create_symlink(outside.path() + "/AGENTS.md", project.path() + "/AGENTS.md");
  // No path is given, yet the root AGENTS.md is still examined, so the link is refused rather than
  // skipped.
  RunResult linked = instructions(project, home, {});
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_EQ(linked.out, "");
  EXPECT_EQ(linked.err,
            "varnu: path must be a regular file under the working directory: \"AGENTS.md\"\n");
}

}  // namespace
}  // namespace varnu::testing
