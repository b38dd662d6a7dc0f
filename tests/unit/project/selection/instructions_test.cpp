/*
 * Checks which AGENTS.md files apply to a set of selected and new paths, and which sets of such
 * files are accepted. The Guidance tests write a small project into a temporary folder and call
 * RepositoryGuidance, which walks from the root down to each path's folder and returns the files
 * it reads. The last test needs no folder: it hands ready-made sources to
 * ValidateRepositoryGuidance. Both calls share the limit of 4,000 bytes in total, and errors are
 * compared by their full message.
 */
#include "project/selection/instructions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/fixtures.h"

namespace varnu::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Each test gets its own empty project folder. The root is opened before the test writes anything,
// so files are found through a handle older than they are.
class Guidance : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<platform::RootDir>(*platform::RootDir::open(project_.path()));
  }
  std::string at(const std::string& rel) const { return project_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& text) { writeFile(at(rel), text); }
  std::vector<std::string> paths(const std::vector<wire::Source>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.Path);
    return out;
  }
  const platform::RootDir& root() const { return *root_; }

  // Declared before root_, so that it is destroyed after it: the handle is gone before the folder
  // object.
  TempDir project_;
  std::unique_ptr<platform::RootDir> root_;
};

TEST_F(Guidance, RootFirstThenEveryFolderOnTheWay) {
  write("AGENTS.md", "root rules\n");
  write("src/AGENTS.md", "src rules\n");
  write("src/app/run.py", "x\n");
  write("lib/AGENTS.md", "lib rules\n");
  write("lib/b/AGENTS.md", "b rules\n");
  write("docs/AGENTS.md", "docs rules\n");

  // With no paths at all, the root's own file still applies.
  auto none = RepositoryGuidance(root(), {}, {});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(paths(*none), std::vector<std::string>{"AGENTS.md"});
  EXPECT_EQ((*none)[0].Content, "root rules\n");
  // Guidance is returned as a whole file, so it carries no line range.
  EXPECT_FALSE((*none)[0].HasRange());

  // src/app/AGENTS.md does not exist and is skipped; duplicates by case are
  // considered once; deeper files come later, same depth in byte order.
  auto got = RepositoryGuidance(root(), {"src/app/run.py:1-1", "lib/b/c/x.py", "SRC\\app\\y.py"},
                                {"docs/new.md"});
  ASSERT_TRUE(got) << got.error().message();
  // The selected lib/b/c/x.py and the new docs/new.md do not exist, yet the folders above them
  // count. Depth decides before name: docs, lib and src come ahead of lib/b.
  EXPECT_EQ(paths(*got), (std::vector<std::string>{"AGENTS.md", "docs/AGENTS.md", "lib/AGENTS.md",
                                                   "src/AGENTS.md", "lib/b/AGENTS.md"}));
}

TEST_F(Guidance, BlankFilesAreSkippedAndLimitsHold) {
  // White space alone counts as blank, so the root's file is missing from the result below.
  write("AGENTS.md", "\n \t\r\n\n");
  write("a/AGENTS.md", std::string(2500, 'a'));
  // 2500 + 1500 bytes is exactly the total allowed; one byte more, 4001, fails below.
  write("a/b/AGENTS.md", std::string(1500, 'b'));
  auto fits = RepositoryGuidance(root(), {"a/b/x.py"}, {});
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(paths(*fits), (std::vector<std::string>{"a/AGENTS.md", "a/b/AGENTS.md"}));

  write("a/b/AGENTS.md", std::string(1501, 'b'));
  auto total = RepositoryGuidance(root(), {"a/b/x.py"}, {});
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().message(), "AGENTS.md files may contain up to 4,000 UTF-8 bytes in total");

  // This file breaks the limit for one file and the total as well; the error names the single
  // file, so that check comes first.
  write("a/b/AGENTS.md", std::string(4001, 'b'));
  auto single = RepositoryGuidance(root(), {"a/b/x.py"}, {});
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(),
            "\"a/b/AGENTS.md\" must contain UTF-8 text and be at most 4000 bytes");

  // Short enough, but an escape character is not accepted as text.
  write("a/b/AGENTS.md", "\x1b[2J");
  EXPECT_FALSE(RepositoryGuidance(root(), {"a/b/x.py"}, {}));
}

TEST_F(Guidance, LinksFail) {
  write("real/AGENTS.md", "rules\n");
  std::error_code linkError;
  // The error code lets the test skip where links cannot be made. Both links lead to places inside
  // the project, so they are refused for being links, not for leaving the folder.
  fs::create_directory_symlink("real", at("linked"), linkError);
  if (linkError) GTEST_SKIP() << "this system makes no symbolic links: " << linkError.message();
  fs::create_symlink("real/AGENTS.md", at("AGENTS.md"));
  auto rootLink = RepositoryGuidance(root(), {}, {});
  ASSERT_FALSE(rootLink);
  EXPECT_EQ(rootLink.error().message(),
            "path must be a regular file under the working directory: \"AGENTS.md\"");
  // The root's file is considered on every call, so this link has to go or it would fail the next
  // call before the linked folder is reached.
  fs::remove(at("AGENTS.md"));
  auto throughLink = RepositoryGuidance(root(), {"linked/x.py"}, {});
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error().message(),
            "path must be a regular file under the working directory: \"linked/AGENTS.md\"");
}

TEST_F(Guidance, BadSelectionsFail) {
  // The project stays empty here, so the errors come from the arguments alone. Nine selections are
  // one too many, and "a.py:3" lacks the end of its range.
  struct Case {
    std::vector<std::string> selections, newPaths;
    std::string error;
  } cases[] = {
      {{"a", "b", "c", "d", "e", "f", "g", "h", "i"}, {}, "select at most eight files"},
      {{}, {"x?.md"}, "invalid relative path for a new file: \"x?.md\""},
      {{"a.py:3"}, {}, "use path:START-END to select up to 160 inclusive lines"},
      {{".git/config"}, {}, "cannot use repository instructions for \".git/config\""},
      {{"../x.py"}, {}, "cannot use repository instructions for \"../x.py\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto got = RepositoryGuidance(root(), c.selections, c.newPaths);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ValidateRepositoryGuidance, ShapeRules) {
  // One number sets both ends of the range; the default 0 means the source has no range.
  auto file = [](std::string path, std::string text = "rules\n", int64_t start = 0) {
    wire::Source s;
    s.Path = std::move(path);
    s.Content = std::move(text);
    s.StartLine = start;
    s.EndLine = start;
    return s;
  };
  // Wrong names, absolute paths, ranges, duplicates and forbidden characters share this message,
  // so the case name in the trace tells them apart.
  const std::string shape = "provide unique AGENTS.md text files with project-relative paths";
  // The folders are numbered so that the paths differ; otherwise the nine would also break the
  // rule on duplicates.
  std::vector<wire::Source> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(file(std::to_string(i).append("/AGENTS.md"), "x"));
  std::vector<wire::Source> eight(nine.begin(), nine.begin() + 8);
  struct Case {
    std::string name;
    std::vector<wire::Source> files;
    std::string error;
  } cases[] = {
      {"empty", {}, ""},
      {"eight", eight, ""},
      {"nine", nine, "use at most eight AGENTS.md files"},
      {"lower-case name", {file("agents.md")}, shape},
      {"other name", {file("src/README.md")}, shape},
      {"suffix", {file("src/XAGENTS.md")}, shape},
      {"absolute", {file("/AGENTS.md")}, shape},
      {"range", {file("AGENTS.md", "rules\n", 1)}, shape},
      {"duplicate", {file("src/AGENTS.md"), file("SRC/AGENTS.md")}, shape},
      {"bidi", {file("AGENTS.md", "\u2066")}, shape},
      {"total", {file("AGENTS.md", std::string(4000, 'a')), file("a/AGENTS.md", "b")},
       "AGENTS.md files may contain up to 4,000 UTF-8 bytes in total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ValidateRepositoryGuidance(c.files);
    // An empty error marks a set that must be accepted. The "total" case is refused because 4000 +
    // 1 bytes passes the limit, though each file alone fits.
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace varnu::project
