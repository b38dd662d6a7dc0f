// The verification trees built from real Git repositories: what is copied,
// with which modes, and the limits and checks on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/context.h"
#include "platform/root_dir.h"
#include "project/proposal/edit_plan.h"
#include "project/verify/verification_snapshot.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

using Tree = std::map<std::string, std::string>;

// Each test runs on a fresh fixture object, so no repository or tree carries over. The snapshot
// folders live under temp, apart from the project, and what a test writes there cannot end up in
// its commits.
class VerificationSnapshot : public ::testing::Test {
 protected:
  // Stages everything, deletions included, so the order of calls decides what a test checks: a
  // file first written after the last commit() is untracked, and one rewritten after it differs
  // from the committed version.
  void commit() {
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", "c"});
  }
  // Gives a snapshot an empty folder to fill. Use each name once per test: mkdir fails on a name
  // that exists, and the caller would get the folder with its earlier contents.
  std::string tree(const std::string& name) {
    std::string dir = temp.path() + "/" + name;
    ::mkdir(dir.c_str(), 0755);
    return dir;
  }
  // Builds a change to a file that exists, so Create is left alone. `before` must equal what is on
  // disk when the change is applied, or the snapshot refuses it as changed during review.
  static Change replacement(const std::string& path, const std::string& before,
                            const std::string& after, uint32_t mode = 0644) {
    Change c;
    c.Before.Path = path;
    c.Before.Content = before;
    c.Before.mode = mode;
    c.After = after;
    return c;
  }

  base::Context ctx = base::Context::background();
  testing::ProjectFixture project{true};
  testing::TempDir temp;
};

TEST_F(VerificationSnapshot, CopiesTrackedFilesWithTheirExecuteBitsAndLaysTheProposalOver) {
  project.write("app.py", "print(1)\n");
  project.write("run.sh", "#!/bin/sh\n");
  project.write("gone.txt", "g\n");
  project.write("real/inner.txt", "i\n");
  // Committed along with the rest, yet both expected trees leave it out.
  project.write(".env", "SECRET=1\n");
  ::chmod((project.path() + "/run.sh").c_str(), 0700);
  ::chmod((project.path() + "/app.py").c_str(), 0600);
  // The link is tracked as a link, and neither tree may hold it or a copy of its target under this
  // name.
  ASSERT_EQ(::symlink("app.py", (project.path() + "/link.py").c_str()), 0);
  // These three must be committed as real folders first. Git then still lists the files under them
  // once the folders have become links, and the snapshot has to notice that by itself.
  project.write("out/secret.txt", "s\n");
  project.write("up/secret.txt", "s\n");
  project.write("dangling/d.txt", "d\n");
  commit();
  // A tracked file deleted, tracked folders replaced by links (inside the
  // project, out of it by absolute and relative paths, to nothing), untracked files.
  ::unlink((project.path() + "/gone.txt").c_str());
  // After the rename Git still lists real/inner.txt, now reachable only through the link, while
  // elsewhere/inner.txt is untracked. Neither belongs in a tree, even though the link stays inside
  // the project.
  ASSERT_EQ(::rename((project.path() + "/real").c_str(), (project.path() + "/elsewhere").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (project.path() + "/real").c_str()), 0);
  testing::TempDir outside;
  testing::writeFile(outside.path() + "/secret.txt", "outside\n");
  for (const char* folder : {"out", "up", "dangling"}) {
    std::filesystem::remove_all(project.path() + "/" + folder);
  }
  ASSERT_EQ(::symlink(outside.path().c_str(), (project.path() + "/out").c_str()), 0);
  // A relative link is resolved from the folder that holds it, so the target is computed from the
  // project's path.
  ASSERT_EQ(::symlink(std::filesystem::relative(outside.path(), project.path()).c_str(),
                      (project.path() + "/up").c_str()),
            0);
  ASSERT_EQ(::symlink("/nonexistent/folder", (project.path() + "/dangling").c_str()), 0);
  project.write("untracked.txt", "u\n");

  EditPlan plan;
  plan.Changes.push_back(replacement("app.py", "print(1)\n", "print(2)\n", 0600));
  // A created file has no earlier contents to compare, so it appears in the workspace only.
  Change created;
  created.Before.Path = "notes.md";
  created.Before.mode = 0600;
  created.After = "notes\n";
  created.Create = true;
  plan.Changes.push_back(created);

  platform::RootDir root = *platform::RootDir::open(project.path());
  std::string workspace = tree("workspace"), baseline = tree("baseline");
  auto made = snapshotVerificationPair(ctx, root, workspace, baseline, plan);
  ASSERT_TRUE(made) << made.error().message();
  // Modes are the originals with read added for group and others: 0600 becomes 0644 and 0700
  // becomes 0744. The proposal's own 0600 on app.py and notes.md is widened the same way.
  EXPECT_EQ(testing::snapshotTree(workspace),
            (Tree{{"app.py", "print(2)\n (mode 0644)"},
                  {"notes.md", "notes\n (mode 0644)"},
                  {"run.sh", "#!/bin/sh\n (mode 0744)"}}));
  EXPECT_EQ(testing::snapshotTree(baseline),
            (Tree{{"app.py", "print(1)\n (mode 0644)"}, {"run.sh", "#!/bin/sh\n (mode 0744)"}}));
}

TEST_F(VerificationSnapshot, ASubfolderProjectSeesOnlyItsFilesWithoutThePrefix) {
  project.write("web/app.js", "a\n");
  project.write("web/lib/util.js", "u\n");
  project.write("top.txt", "t\n");
  commit();
  // The root opened is a folder below the top of the repository. Git knows the file as web/app.js,
  // but the tree must hold app.js, and top.txt lies outside the root.
  platform::RootDir web = *platform::RootDir::open(project.path() + "/web");
  std::string workspace = tree("workspace");
  ASSERT_TRUE(snapshotVerificationPair(ctx, web, workspace, "", {}));
  EXPECT_EQ(testing::snapshotTree(workspace),
            (Tree{{"app.js", "a\n (mode 0644)"},
                  {"lib", "<dir> (mode 0755)"},
                  {"lib/util.js", "u\n (mode 0644)"}}));
}

// Git sorts its index by bytes, and 'R' (0x52) comes before 'r' (0x72), so Readme.txt wins. The
// test needs a file system that tells the two names apart, or the second write would replace the
// first file.
TEST_F(VerificationSnapshot, PathsThatDifferOnlyInCaseYieldTheFirstInGitsOrder) {
  project.write("Readme.txt", "upper\n");
  project.write("readme.txt", "lower\n");
  commit();
  platform::RootDir root = *platform::RootDir::open(project.path());
  std::string workspace = tree("workspace");
  ASSERT_TRUE(snapshotVerificationPair(ctx, root, workspace, "", {}));
  EXPECT_EQ(testing::snapshotTree(workspace), (Tree{{"Readme.txt", "upper\n (mode 0644)"}}));
}

TEST_F(VerificationSnapshot, AMoveIsAtItsSourceInTheBaselineAndAtItsDestinationInTheWorkspace) {
  project.write("old.py", "x = 1\n");
  project.write("pkg/__init__.py", "");
  commit();
  platform::RootDir root = *platform::RootDir::open(project.path());
  // A move is written as source, colon, destination. The plan it yields goes to the snapshot
  // unchanged, so this also checks that the two functions agree on how a move is described.
  auto prepared = PrepareFileOperations(root, {"old.py:pkg/new.py"}, {});
  ASSERT_TRUE(prepared) << prepared.error().message();
  EditPlan plan = *prepared;
  std::string workspace = tree("workspace"), baseline = tree("baseline");
  auto made = snapshotVerificationPair(ctx, root, workspace, baseline, plan);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(testing::snapshotTree(workspace),
            (Tree{{"pkg", "<dir> (mode 0755)"},
                  {"pkg/__init__.py", " (mode 0644)"},
                  {"pkg/new.py", "x = 1\n (mode 0644)"}}));
  EXPECT_EQ(testing::snapshotTree(baseline),
            (Tree{{"old.py", "x = 1\n (mode 0644)"},
                  {"pkg", "<dir> (mode 0755)"},
                  {"pkg/__init__.py", " (mode 0644)"}}));
}

TEST_F(VerificationSnapshot, AChangedFileThatMovedOnSinceTheProposalIsRefused) {
  project.write("app.py", "print(1)\n");
  commit();
  // The commit still holds the text the proposal started from. The refusal therefore shows that
  // Before is compared with the working file, not with the committed one.
  project.write("app.py", "print(3)\n");
  EditPlan plan;
  plan.Changes.push_back(replacement("app.py", "print(1)\n", "print(2)\n"));
  platform::RootDir root = *platform::RootDir::open(project.path());
  auto made = snapshotVerificationPair(ctx, root, tree("workspace"), "", plan);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "\"app.py\" changed during review. Request a new edit for the current contents");
}

TEST_F(VerificationSnapshot, OutsideGitAndPastThePathLimitItFails) {
  testing::TempDir plain;
  platform::RootDir notGit = *platform::RootDir::open(plain.path());
  auto outside = snapshotVerificationPair(ctx, notGit, tree("a"), "", {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(), "verification requires a Git working tree and Git on PATH");

  // One file more than the 2,500 allowed. The plan is empty, so the tracked files alone exceed the
  // limit.
  for (int i = 0; i < 2501; ++i) project.write("f/" + std::to_string(i), "");
  commit();
  platform::RootDir root = *platform::RootDir::open(project.path());
  auto many = snapshotVerificationPair(ctx, root, tree("b"), "", {});
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "verification is limited to 2,500 tracked and proposed paths");
}

TEST_F(VerificationSnapshot, AFileOfExactlyTheLimitIsCopiedAndOneByteMoreIsRefused) {
  project.write("ten.txt", "0123456789");
  platform::RootDir root = *platform::RootDir::open(project.path());
  std::string workspace = tree("workspace");
  // The result is the number of bytes copied. The file was never added to Git, so copyTrackedFile
  // itself does not ask whether it is tracked.
  EXPECT_EQ(*copyTrackedFile(root, workspace, "ten.txt", 10), 10);
  // Ten bytes against a limit of 9. The message quotes the fixed limits whatever number was passed
  // in.
  auto over = copyTrackedFile(root, tree("other"), "ten.txt", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "\"ten.txt\" exceeds the verification limit of 2 MiB per file and 32 MiB total");
  // The destination must not exist yet.
  EXPECT_FALSE(copyTrackedFile(root, workspace, "ten.txt", 10));
  // A missing file counts as zero bytes and is no error, which lets a tracked file deleted from
  // the working tree simply drop out.
  EXPECT_EQ(*copyTrackedFile(root, workspace, "missing.txt", 10), 0);
}

TEST_F(VerificationSnapshot, ChangesBeyondTheTreeLimitAreRefused) {
  // The count starts 3 bytes below the limit, so the 4 bytes of "abcd" end one byte above it.
  int64_t total = kVerificationTreeLimit - 3;
  std::vector<Change> changes = {replacement("a.txt", "", "abcd")};
  auto written = writeVerificationVersion(ctx, tree("workspace"), changes, total, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "verification is limited to 32 MiB of project files");
}

TEST_F(VerificationSnapshot, SelectedFilesMustBeTrackedAndUnchanged) {
  project.write("app.py", "a\nb\nc\n");
  commit();
  // Written after the commit, so it is not copied into the workspace, which is where the
  // references are looked up.
  project.write("notes.txt", "untracked\n");
  platform::RootDir root = *platform::RootDir::open(project.path());
  std::string workspace = tree("workspace");
  ASSERT_TRUE(snapshotVerificationPair(ctx, root, workspace, "", {}));

  Snapshot lines;
  lines.Path = "app.py";
  lines.Content = "b\n";
  lines.StartLine = lines.EndLine = 2;
  lines.whole = "a\nb\nc\n";
  EXPECT_TRUE(checkTestReferences(workspace, {lines}));

  // Only `whole` differs. The selected line still reads "b", so the refusal shows that the rest of
  // the file has to match too.
  Snapshot stale = lines;
  stale.whole = "a\nB\nc\n";
  Snapshot untracked;
  untracked.Path = "notes.txt";
  untracked.Content = "untracked\n";
  for (const Snapshot& bad : {stale, untracked}) {
    // The good reference goes first, so the check has to continue past it and name the bad one in
    // its message.
    auto checked = checkTestReferences(workspace, {lines, bad});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "\"" + bad.Path +
                  "\" must be tracked and match the test snapshot. Review the selected files "
                  "and try again");
  }
}

}  // namespace
}  // namespace varnu::project
