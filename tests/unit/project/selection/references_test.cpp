/*
 * Exercises the rules for files an edit may create, read back for undo, or show as read-only
 * references. ValidateNewPaths and ValidateEditReferences judge the values they are given, while
 * NewTargets, readRetainedFile and GatherEditReferences also look at the disk through root(). In
 * the last test Gather supplies the editable files, GatherEditReferences adds the references, and
 * CheckReadOnlyReferences later compares those same snapshots with the disk again.
 */
#include "project/selection/references.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "project/selection/project_files.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Opens the root on a fresh project_ for each test. outside_ stays beyond that root, so a link
// into it leaves the project.
class References : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::make_unique<platform::RootDir>(*platform::RootDir::open(project_.path()));
  }
  std::string at(const std::string& rel) const { return project_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& text) { writeFile(at(rel), text); }
  const platform::RootDir& root() const { return *root_; }

  TempDir project_;
  TempDir outside_;
  std::unique_ptr<platform::RootDir> root_;
};

// The default coordinates 0 and 0 mean a whole file. A range needs both set, with as many lines in
// the content as the coordinates span.
wire::Source source(std::string path, std::string content = "x\n", int64_t start = 0,
                    int64_t end = 0) {
  wire::Source s;
  s.Path = std::move(path);
  s.Content = std::move(content);
  s.StartLine = start;
  s.EndLine = end;
  return s;
}

TEST(ValidateNewPaths, Rules) {
  struct Case {
    std::vector<std::string> paths;
    std::string error;  // empty: valid
  } cases[] = {
      {{}, ""},
      {{"src/new.py", "docs/a.md", "b", "c"}, ""},
      {{std::string(240, 'a')}, ""},
      {{"a", "b", "c", "d", "e"}, "name at most 4 new files"},
      {{std::string(241, 'a')}, "invalid relative path for a new file: \"" +
                                    std::string(241, 'a') + "\""},
      {{"ok.md", "what?.md"}, "invalid relative path for a new file: \"what?.md\""},
      {{"a<b"}, "invalid relative path for a new file: \"a<b\""},
      {{"a>b"}, "invalid relative path for a new file: \"a>b\""},
      {{"a\"b"}, "invalid relative path for a new file: \"a\\\"b\""},
      {{"a|b"}, "invalid relative path for a new file: \"a|b\""},
      {{"a*b"}, "invalid relative path for a new file: \"a*b\""},
      {{"a\u2067b"}, "invalid relative path for a new file: \"a\\u2067b\""},
      {{".env.local"}, "invalid relative path for a new file: \".env.local\""},
      {{"../up.py"}, "invalid relative path for a new file: \"../up.py\""},
      {{"docs/Readme.md", "docs/README.md"},
       "new file path listed more than once: \"docs/README.md\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = ValidateNewPaths(c.paths);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(References, NewTargetsNormaliseAndProveAbsence) {
  write("src/app.py", "x\n");
  // Backslashes become slashes and a leading ./ is dropped, so later comparisons see one form of
  // each path.
  auto ok = NewTargets(root(), {"src\\new.py", "./top.md"});
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"src/new.py", "top.md"}));
  // An empty list is a success with no targets, not an error.
  EXPECT_TRUE(NewTargets(root(), {})->empty());

  fs::create_directory_symlink("src", at("linked"));
  fs::create_directory_symlink(outside_.path(), at("out"));
  fs::create_directory(at("real"));
  // Puts a link below a regular folder, so checking the first path component alone would miss it.
  // The target resolves from real/ and leads to src.
  fs::create_directory_symlink("../src", at("real/deep"));
  struct Case {
    std::string argument, error;
  } cases[] = {
      {"missing/new.py", "\"missing/new.py\" needs an existing regular parent directory"},
      {"linked/new.py", "\"linked/new.py\" needs an existing regular parent directory"},
      {"out/new.py", "\"out/new.py\" needs an existing regular parent directory"},
      {"real/deep/new.py", "\"real/deep/new.py\" needs an existing regular parent directory"},
      {"linked/sub/new.py", "\"linked/sub/new.py\" needs an existing regular parent directory"},
      {"src/app.py/new.py", "\"src/app.py/new.py\" needs an existing regular parent directory"},
      {"src\\app.py", "\"src/app.py\" already exists. Select it as an existing file to edit"},
      {"linked", "\"linked\" already exists. Select it as an existing file to edit"},
  };
  // Any link or regular file in the place of a parent folder gives the parent message, even when
  // the link stays inside the project. For the final name existence alone counts, so the link
  // "linked" is reported as existing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto got = NewTargets(root(), {c.argument});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
  // The out/new.py case must not have created anything through the link.
  EXPECT_FALSE(fs::exists(outside_.path() + "/new.py"));
}

TEST_F(References, RetainedFileIsReadWithItsIdentity) {
  write("src/app.py", "hello\n");
  ::chmod(at("src/app.py").c_str(), 0640);
  auto got = readRetainedFile(root(), "src/app.py");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->text, "hello\n");
  EXPECT_EQ(got->mode, 0640u);
  auto open = openProjectSource(root(), "src/app.py");
  ASSERT_TRUE(open);
  // The identity equals the one from a separate open, so a retained file can later be compared
  // with what is on disk.
  EXPECT_EQ(got->identity, fileIdentity(open->info));

  // The limit here is 524,288 bytes, not the 24,576 of a whole-file selection.
  write("exact.bin", std::string(524288, 'a'));
  EXPECT_TRUE(readRetainedFile(root(), "exact.bin"));
  write("over.bin", std::string(524289, 'a'));
  auto over = readRetainedFile(root(), "over.bin");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "could not read the retained file");

  // The position of a link decides the message: as the final name it fails the regular-file check,
  // as a parent folder it fails the parent check.
  fs::create_symlink("app.py", at("src/alias.py"));
  fs::create_directory(at("src/dir"));
  fs::create_directory_symlink("src", at("linked"));
  struct Case {
    std::string path, error;
  } cases[] = {
      {"src/alias.py", "undo requires a regular file"},
      {"src/dir", "undo requires a regular file"},
      {"linked/app.py", "\"linked/app.py\" needs an existing regular parent directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = readRetainedFile(root(), c.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto missing = readRetainedFile(root(), "src/none.py");
  ASSERT_FALSE(missing);
  // A file that is gone is reported as kNotFound, apart from a file that exists but is refused.
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST_F(References, ValidateEditReferencesRules) {
  // The names run from 0 to 4 and from 10 to 13, so the count cases cannot fail as duplicates.
  // Four plus four is accepted, five plus four is refused.
  std::vector<wire::Source> five, four;
  for (int i = 0; i < 5; ++i) five.push_back(source(std::to_string(i).append(".py")));
  for (int i = 0; i < 4; ++i) four.push_back(source(std::to_string(i + 10).append(".py")));
  struct Case {
    std::string name;
    std::vector<wire::Source> editable, references;
    std::vector<std::string> newPaths;
    std::string error;
  } cases[] = {
      {"no references", {}, {}, {}, ""},
      {"one of each", {source("a.py")}, {source("b.py")}, {}, ""},
      {"new path only", {}, {source("b.py")}, {"c.py"}, ""},
      {"eight in total", {five.begin(), five.begin() + 4}, four, {}, ""},
      {"nine in total", five, four, {}, "select up to eight editable and read-only files in total"},
      {"references only", {}, {source("b.py")}, {},
       "select an editable file or enter a new file path"},
      {"bad editable", {source("a.py", "\x1b")}, {source("b.py")}, {},
       "\"a.py\" must contain UTF-8 text and be at most 24576 bytes"},
      {"bad reference", {source("a.py")}, {source(".env")}, {}, "cannot share path \".env\""},
      {"bad coordinates", {source("a.py")}, {source("b.py", "x\ny\n", 3, 3)}, {},
       "\"b.py\" has invalid source line coordinates"},
      {"also editable, other range", {source("a.py", "x\n", 1, 1)},
       {source("A.py", "y\n", 2, 2)}, {},
       "choose only one file role and selection for \"A.py\""},
      {"also new", {source("a.py")}, {source("New.md")}, {"new.md"},
       "choose only one file role and selection for \"New.md\""},
      {"twice", {source("a.py")}, {source("b.py"), source("B.PY")}, {},
       "choose only one file role and selection for \"B.PY\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ValidateEditReferences(c.editable, c.references, c.newPaths);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST_F(References, GatherAndRecheckReferences) {
  write("app.py", "a\nb\nc\n");
  write("lib/util.py", "def f():\n    return 1\n");
  write("lib/data.txt", "one\ntwo\nthree\n");
  auto editable = Gather(root(), {"app.py"});
  ASSERT_TRUE(editable);

  EXPECT_TRUE(GatherEditReferences(root(), *editable, {}, {}, {})->empty());
  // References use the same path:START-END form as editable files, and the backslash is normalised
  // here as well.
  auto refs = GatherEditReferences(root(), *editable, {"lib/util.py", "lib\\data.txt:2-3"}, {},
                                   {});
  ASSERT_TRUE(refs) << refs.error().message();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[1].Path, "lib/data.txt");
  EXPECT_EQ((*refs)[1].Content, "two\nthree\n");
  EXPECT_EQ((*refs)[1].StartLine, 2);

  // The match ignores case, so LIB/UTIL.PY hits the reference. The message names the reference in
  // its own spelling.
  auto moved = GatherEditReferences(root(), *editable, {"lib/util.py"}, {},
                                    {"LIB/UTIL.PY", "lib/moved.py"});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(),
            "\"lib/util.py\" is read-only in this edit and cannot be moved or removed");
  // app.py is already editable as a whole, so even a part of it cannot be a reference too.
  auto twoRoles = GatherEditReferences(root(), *editable, {"app.py:1-2"}, {}, {});
  ASSERT_FALSE(twoRoles);
  EXPECT_EQ(twoRoles.error().message(), "choose only one file role and selection for \"app.py\"");

  // Unchanged references pass; any change to the text the model saw fails.
  ASSERT_TRUE(CheckReadOnlyReferences(root(), *refs));
  write("lib/data.txt", "one\ntwo\nthree\nfour\n");  // outside the range: still the same
  EXPECT_TRUE(CheckReadOnlyReferences(root(), *refs));
  const char* changed = "read-only reference \"lib/data.txt\" changed. Request a fresh proposal";
  write("lib/data.txt", "one\ntwo\nTHREE\n");
  auto st = CheckReadOnlyReferences(root(), *refs);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), changed);
  write("lib/data.txt", "one\ntwo\n");  // the range is gone
  st = CheckReadOnlyReferences(root(), *refs);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), changed);
  fs::remove(at("lib/data.txt"));
  // A link in place of the file is also reported as a change, not as an irregular file.
  fs::create_symlink("util.py", at("lib/data.txt"));
  st = CheckReadOnlyReferences(root(), *refs);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), changed);
}

}  // namespace
}  // namespace varnu::project
