// The change listing, changed line ranges and review preparation in real Git
// repositories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "base/context.h"
#include "platform/root_dir.h"
#include "project/git/changed_lines.h"
#include "project/git/changes.h"
#include "project/git/review.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

using Paths = std::vector<std::string>;

using varnu::testing::numbered;

// GoogleTest builds a new fixture object for each test, so repositories are not shared and a test
// may leave its own in any state. The `true` asks for a project that is already a Git repository;
// NoCommitYet passes false and runs `git init` itself.
class GitChanges : public ::testing::Test {
 protected:
  platform::RootDir root(const std::string& sub = "") {
    return *platform::RootDir::open(project.path() + (sub.empty() ? "" : "/" + sub));
  }
  // `add -A` stages new, changed and deleted files alike, so the whole working tree becomes the
  // baseline that later edits are compared with.
  void commit(const std::string& message = "c") {
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", message});
  }

  base::Context ctx = base::Context::background();
  testing::ProjectFixture project{true};
};

TEST_F(GitChanges, SubFolderSeesOnlyItsOwnChangesWithoutThePrefix) {
  project.write("web/app.js", "a\n");
  project.write("top.txt", "t\n");
  commit();
  project.write("web/app.js", "b\n");
  project.write("web/lib/new.js", "n\n");
  project.write("top.txt", "u\n");
  platform::RootDir web = root("web");
  // top.txt changed too but lies outside web, so it must be missing. The paths are relative to the
  // opened folder, and the part taken off is kept in scope.prefix.
  EXPECT_EQ(*Changed(ctx, web), (Paths{"app.js", "lib/new.js"}));
  gitChangeScope scope = *localGitChanges(ctx, web);
  EXPECT_EQ(scope.prefix, "web/");
  EXPECT_EQ(scope.head.size(), 40u);
  EXPECT_EQ(scope.paths, (Paths{"app.js", "lib/new.js"}));
  auto entries = *scope.committedEntries(ctx, web, scope.paths);
  // lib/new.js is untracked and has no version in HEAD, so it gets no entry. That absence is how a
  // new file is told from a changed one.
  ASSERT_EQ(entries.size(), 1u);
  // rev-parse ends its output with a line feed; the first 40 characters are the bare blob id.
  EXPECT_EQ(entries.at("app.js"), project.git({"rev-parse", "HEAD:web/app.js"}).substr(0, 40));
}

TEST_F(GitChanges, StagedUnstagedUntrackedDeletedRenamedAndLarge) {
  project.write("a.txt", "a\n");
  project.write("both.txt", "b\n");
  project.write("big.txt", "small\n");
  project.write("gone.txt", "g\n");
  project.write("old.txt", "o\n");
  project.write("same.txt", "s\n");
  commit();
  project.write("a.txt", "staged\n");
  project.git({"add", "a.txt"});
  // Here the index and the working tree both differ from HEAD and from each other. The file must
  // still be listed once.
  project.write("both.txt", "staged\n");
  project.git({"add", "both.txt"});
  project.write("both.txt", "and unstaged\n");
  project.write("big.txt", std::string(30000, 'x') + "\n");
  ASSERT_EQ(::unlink((project.path() + "/gone.txt").c_str()), 0);
  project.git({"mv", "old.txt", "renamed.txt"});
  project.write("new.txt", "n\n");
  project.write(".env", "SECRET=1\n");
  project.write("node_modules/x.js", "x\n");

  // Git's order; deleted and oversized files are left out, renames show
  // only under the new name. Changed checks only that paths are approved.
  EXPECT_EQ(*Changed(ctx, root()),
            (Paths{"a.txt", "both.txt", "renamed.txt", "new.txt", "node_modules/x.js"}));
  // This listing is sorted by path, with the untracked new.txt among the tracked files. Unlike
  // Changed it keeps the deleted gone.txt and the large big.txt, and it shows a rename as both its
  // old and new name. It leaves out node_modules/x.js, which Changed lets through; .env appears in
  // neither.
  EXPECT_EQ(localGitChanges(ctx, root())->paths,
            (Paths{"a.txt", "big.txt", "both.txt", "gone.txt", "new.txt", "old.txt",
                   "renamed.txt"}));
}

TEST_F(GitChanges, NamesGitWouldQuote) {
  // In its line-based output Git by default wraps such names in quotes and escapes them, so a
  // reader of that form would get paths that do not exist. The names with a tab or a line feed are
  // expected in neither listing, which leaves five of the seven for Changed.
  const std::string names[] = {"with space.txt", "quote\"d.txt", "-dash.txt", "tab\there.txt",
                               "new\nline.txt", "bad\xff.txt", "\u00e9t\u00e9.txt"};
  for (const std::string& n : names) project.write(n, "x\n");
  // Untracked first, then committed and changed: both listings must agree.
  EXPECT_EQ(*Changed(ctx, root()),
            (Paths{"-dash.txt", "bad\xff.txt", "quote\"d.txt", "with space.txt",
                   "\u00e9t\u00e9.txt"}));
  commit();
  for (const std::string& n : names) project.write(n, "y\n");
  // Search paths must also be valid text, so the non-UTF-8 name drops out.
  gitChangeScope scope = *localGitChanges(ctx, root());
  EXPECT_EQ(scope.paths,
            (Paths{"-dash.txt", "quote\"d.txt", "with space.txt", "\u00e9t\u00e9.txt"}));
  auto entries = *scope.committedEntries(ctx, root(), scope.paths);
  EXPECT_EQ(entries.size(), 4u);
  for (const auto& [path, blob] : entries) EXPECT_EQ(blob.size(), 40u) << path;
}

// Without a commit there is no HEAD to compare with. An empty head and an empty entry map are the
// expected answers here, not an error.
TEST_F(GitChanges, NoCommitYet) {
  testing::ProjectFixture fresh(false);
  fresh.git({"init", "-q"});
  fresh.write("indexed.txt", "i\n");
  fresh.git({"add", "indexed.txt"});
  fresh.write("untracked.txt", "u\n");
  platform::RootDir r = *platform::RootDir::open(fresh.path());
  gitChangeScope scope = *localGitChanges(ctx, r);
  EXPECT_EQ(scope.head, "");
  EXPECT_EQ(scope.paths, (Paths{"indexed.txt", "untracked.txt"}));
  EXPECT_TRUE(scope.committedEntries(ctx, r, scope.paths)->empty());
  EXPECT_EQ(*Changed(ctx, r), (Paths{"indexed.txt", "untracked.txt"}));
  // Every file counts as new.
  GitReview review = *PrepareGitReview(ctx, r, {});
  // The old side of a new file is /dev/null with the range 0,0. Counts are written out even when
  // they are 1, where `git diff` would shorten "+1,1" to "+1".
  EXPECT_EQ(review.Patch,
            "--- /dev/null\n+++ b/indexed.txt\n@@ -0,0 +1,1 @@\n+i\n"
            "--- /dev/null\n+++ b/untracked.txt\n@@ -0,0 +1,1 @@\n+u\n");
}

// Git also searches the parent folders for a repository, so this relies on the temporary folder
// not lying inside a working tree. Changed words its error a little differently ("Git working
// tree") from the other two, so the messages are compared one by one.
TEST_F(GitChanges, OutsideAWorkTree) {
  testing::TempDir plain;
  platform::RootDir r = *platform::RootDir::open(plain.path());
  EXPECT_EQ(Changed(ctx, r).error().message(), "Git changes require a local Git working tree and Git on PATH");
  EXPECT_EQ(localGitChanges(ctx, r).error().message(), "Git changes require a local working tree and Git on PATH");
  EXPECT_EQ(ChangedContext(ctx, r).error().message(), "Git changes require a local working tree and Git on PATH");
}

TEST_F(GitChanges, ExecutablesLinksAndSubmodulesInHead) {
  project.write("run.sh", "echo 1\n");
  ASSERT_EQ(::chmod((project.path() + "/run.sh").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("run.sh", (project.path() + "/link").c_str()), 0);
  testing::ProjectFixture sub(true);
  sub.write("inner.txt", "1\n");
  sub.git({"add", "inner.txt"});
  sub.git({"commit", "-q", "-m", "inner"});
  const std::string subHead = sub.git({"rev-parse", "HEAD"}).substr(0, 40);
  project.git({"add", "-A"});
  // Mode 160000 is a submodule entry. It goes straight into the index, and no folder "mod" exists
  // on disk. This must follow `add -A`, and commit() cannot be used: another `add -A` would see
  // the folder missing and stage its removal.
  project.git({"update-index", "--add", "--cacheinfo", "160000," + subHead + ",mod"});
  project.git({"commit", "-q", "-m", "c"});
  platform::RootDir r = root();
  gitChangeScope scope = *localGitChanges(ctx, r);
  auto entries = *scope.committedEntries(ctx, r, {"run.sh", "link", "mod", "absent"});
  // "absent" is not in HEAD and is dropped without an error. The link and the submodule are in
  // HEAD but are not regular files, so they keep an entry with an empty id: a caller must not read
  // an empty id as a new file.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.at("run.sh"), project.git({"rev-parse", "HEAD:run.sh"}).substr(0, 40));
  EXPECT_EQ(entries.at("link"), "");
  EXPECT_EQ(entries.at("mod"), "");
}

TEST_F(GitChanges, ChangesInsideASubmoduleAreNeverReported) {
  project.write("mod/inner.txt", "1\n");
  project.git({"-C", "mod", "init", "-q"});
  project.git({"-C", "mod", "-c", "user.name=t", "-c", "user.email=t@t", "add", "inner.txt"});
  project.git({"-C", "mod", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m",
               "inner"});
  // Adding a folder that has its own repository records the commit checked out there, not its
  // files. That is why inner.txt has to be committed inside "mod" first.
  project.git({"add", "mod"});
  project.git({"commit", "-q", "-m", "with submodule"});
  // One tracked and one untracked change inside the submodule. A plain `git status` would show
  // "mod" as modified for either of them.
  project.write("mod/inner.txt", "2\n");
  project.write("mod/extra.txt", "3\n");
  EXPECT_EQ(*Changed(ctx, root()), Paths{});
  EXPECT_EQ(localGitChanges(ctx, root())->paths, Paths{});
}

TEST_F(GitChanges, ChangedContextGivesEveryFileOneRangeFirst) {
  project.write("a.txt", numbered(1, 60));
  project.write("b.txt", numbered(1, 60));
  project.write("crlf.txt", "x\r\ny\r\n");
  project.write("lf.txt", "x\ny");
  commit();
  std::string edited = numbered(1, 60);
  for (const char* line : {"line 10\n", "line 30\n", "line 50\n"}) {
    edited.replace(edited.find(line), 8, "CHANGED\n");
  }
  project.write("a.txt", edited);
  project.write("b.txt", edited);
  project.write("crlf.txt", "x\ny\n");
  project.write("lf.txt", "x\ny\n");
  ContextResult r = *ChangedContext(ctx, root());
  std::vector<std::string> got;
  for (const ContextMatch& m : r.Matches) {
    got.push_back(m.Match.Path + ":" + std::to_string(m.StartLine) + "-" +
                  std::to_string(m.EndLine) + " " + std::to_string(m.Match.Line) + " " +
                  m.Match.Snippet);
  }
  EXPECT_EQ(got, (Paths{"a.txt:7-13 10 CHANGED", "b.txt:7-13 10 CHANGED", "lf.txt:1-2 2 y",
                        "a.txt:27-33 30 CHANGED", "a.txt:47-53 50 CHANGED",
                        "b.txt:27-33 30 CHANGED", "b.txt:47-53 50 CHANGED"}));
  // Seven ranges stay under the limit of eight that the next test reaches.
  EXPECT_FALSE(r.Limited);
}

TEST_F(GitChanges, ChangedContextLimits) {
  for (int i = 0; i < 10; ++i) project.write("f" + std::to_string(i) + ".txt", "x\n");
  project.write("binary.txt", "one\n");
  commit();
  for (int i = 0; i < 10; ++i) project.write("f" + std::to_string(i) + ".txt", "y\n");
  ContextResult r = *ChangedContext(ctx, root());
  // Ten files changed with one range each: the first eight in path order are kept, and Limited
  // says that some were dropped.
  ASSERT_EQ(r.Matches.size(), 8u);
  EXPECT_EQ(r.Matches.front().Match.Path, "f0.txt");
  EXPECT_EQ(r.Matches.back().Match.Path, "f7.txt");
  EXPECT_TRUE(r.Limited);

  // A committed version that is not text marks the result without a range.
  testing::ProjectFixture other(true);
  // The explicit length is needed: without it the string would end at the NUL after "bin" and the
  // committed file would be plain text.
  other.write("data.txt", std::string("bin\0ary\n", 8));
  other.git({"add", "data.txt"});
  other.git({"commit", "-q", "-m", "bin"});
  other.write("data.txt", "text now\n");
  r = *ChangedContext(ctx, *platform::RootDir::open(other.path()));
  EXPECT_TRUE(r.Matches.empty());
  EXPECT_TRUE(r.Limited);
}

TEST_F(GitChanges, ChangedContextStopsWhenTheCallerIsDone) {
  project.write("a.txt", "a\n");
  base::Context done = ctx.withCancel();
  done.cancel();
  // Cancelled before the call, so it must fail and not return an empty result, which would read as
  // "no changes".
  EXPECT_FALSE(ChangedContext(done, root()));
}

TEST_F(GitChanges, ReviewCandidatesOmissionsAndTargets) {
  // 42 changed paths: the first 32 in path order are candidates and 10 are
  // omitted at once; among the candidates a file that became a link, a diff
  // too large for the patch and every diff past 8,500 bytes are omitted, a
  // change of line endings only is not counted, and smaller diffs after the
  // large one still fit.
  auto name = [](int i) { return (i < 10 ? "f0" : "f") + std::to_string(i) + ".txt"; };
  for (int i = 0; i < 40; ++i) {
    std::string text;
    // Files have 12 lines of 31 bytes, but f03 has 300, or 9,300 bytes, so its removed lines alone
    // pass the 8,500 bytes of the patch.
    for (int k = 0; k < (i == 3 ? 300 : 12); ++k) text += std::string(30, 'a' + k % 26) + "\n";
    project.write(name(i), text);
  }
  project.write("a-link", "x");
  project.write("a-run.sh", "a\r\nb\r\n");
  commit();
  project.write("a-run.sh", "a\nb\n");
  ASSERT_EQ(::unlink((project.path() + "/a-link").c_str()), 0);
  ASSERT_EQ(::symlink("f00.txt", (project.path() + "/a-link").c_str()), 0);
  for (int i = 0; i < 40; ++i) {
    std::string text = project.read(name(i));
    // Upper case alters all the lines, so each file's diff is one block that removes and adds its
    // full text.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    project.write(name(i), text);
  }
  GitReview review = *PrepareGitReview(ctx, root(), {});
  EXPECT_LE(review.Patch.size(), 8500u);
  // A 12-line file gives 24 lines of 32 bytes and 46 bytes of headers, 814 in all. Ten of them
  // take 8,140 and an eleventh would not fit, so a patch that ends more than 900 bytes short has
  // stopped too early.
  EXPECT_GT(review.Patch.size(), 8500u - 900u);
  ASSERT_GE(review.Files.size(), 5u);
  EXPECT_EQ(review.Files[0], "f00.txt");
  EXPECT_EQ(review.Files[3], "f04.txt");  // after the large f03
  EXPECT_EQ(review.Files.size(), review.Targets.size());
  const int64_t included = static_cast<int64_t>(review.Files.size());
  // The 32 candidates are a-link, a-run.sh and f00 to f29. The sum is the 10 paths past them,
  // a-link, f03, and those of the other 29 files that did not fit. With ten included that makes 10
  // + 1 + 1 + 19 = 31; a-run.sh is not in it.
  EXPECT_EQ(review.Omitted, 10 + 1 + 1 + (29 - included));
  EXPECT_EQ(review.Targets[0].Path, "f00.txt");
  // The hash is of the file as it is now in the working tree, not of the committed version.
  EXPECT_EQ(review.Targets[0].SHA256, contentSHA256(project.read("f00.txt")));
  EXPECT_TRUE(review.Patch.starts_with("--- a/f00.txt\n+++ b/f00.txt\n@@ -1,12 +1,12 @@\n"))
      << review.Patch.substr(0, 200);
}

TEST_F(GitChanges, ReviewSelection) {
  project.write("src/a.py", "a\n");
  project.write("src/b.py", "b\n");
  commit();
  project.write("src/a.py", "A\n");
  project.write("src/b.py", "B\n");
  // A selected path is matched after dropping the leading ".\", turning backslashes into slashes
  // and ignoring case, and the result carries the project's own spelling. A selected file without
  // changes is passed over and does not count as omitted.
  GitReview review = *PrepareGitReview(ctx, root(), {".\\SRC\\A.py", "src/unchanged.py"});
  EXPECT_EQ(review.Files, Paths{"src/a.py"});
  EXPECT_EQ(review.Omitted, 0);

  // A path outside the scope fails the whole call, unlike an unchanged one. The message repeats
  // the path as it was given, with the backslash escaped.
  auto outside = PrepareGitReview(ctx, root(), {"node_modules\\x.js"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message(),
            "\"node_modules\\\\x.js\" is outside the selectable review scope");
  // Parentheses, not braces: nine copies of one path. The limit of eight counts the selection as
  // given, before duplicates could be merged.
  auto many = PrepareGitReview(ctx, root(), Paths(9, "src/a.py"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().message(), "select up to eight files for Git review");
}

TEST_F(GitChanges, ReviewOfDeletedAndExecutableFiles) {
  project.write("gone.txt", "1\n2\n");
  project.write("run.sh", "echo 1\n");
  ASSERT_EQ(::chmod((project.path() + "/run.sh").c_str(), 0755), 0);
  commit();
  ASSERT_EQ(::unlink((project.path() + "/gone.txt").c_str()), 0);
  project.write("run.sh", "echo 2\n");
  GitReview review = *PrepareGitReview(ctx, root(), {});
  EXPECT_EQ(review.Patch,
            "--- a/gone.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-1\n-2\n"
            "--- a/run.sh\n+++ b/run.sh\n@@ -1,1 +1,1 @@\n-echo 1\n+echo 2\n");
  EXPECT_EQ(review.Files, (Paths{"gone.txt", "run.sh"}));
  // A deleted file has no present content to hash, so it is in Files and in the patch but not in
  // Targets. The two lists therefore cannot be paired by index: Files[1] goes with Targets[0]
  // here.
  ASSERT_EQ(review.Targets.size(), 1u);
  EXPECT_EQ(review.Targets[0].Path, "run.sh");
}

}  // namespace
}  // namespace varnu::project
