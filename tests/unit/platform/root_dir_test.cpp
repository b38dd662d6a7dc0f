#include "platform/root_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fd_io.h"
#include "support/fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnu::platform {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// A project with src/app.py, and outside it a secret.txt that no name beneath
// the project may reach.
void writeProject(const TempDir& outside, const TempDir& project) {
  writeFile(outside.path() + "/secret.txt", "s");
  writeFile(project.path() + "/src/app.py", "print()\n");
}

TEST(RootDir, RefusesNamesThatLeaveTheRoot) {
  TempDir outside;
  TempDir project;
  writeProject(outside, project);
  RootDir root = *RootDir::open(project.path());

  for (const char* name : {"../x", "src/../../x", "/etc/passwd", "../../x/secret.txt"}) {
    SCOPED_TRACE(name);
    auto f = root.open(name, OpenMode::kRead);
    ASSERT_FALSE(f);
    EXPECT_TRUE(base::errorIs(f.error(), base::ErrorKind::kOutsideRoot)) << f.error().message();
  }
  EXPECT_FALSE(root.link("src/app.py", "../stolen.py"));
  EXPECT_FALSE(root.rename("src/app.py", "../app.py"));
  EXPECT_TRUE(std::filesystem::exists(project.path() + "/src/app.py"));
  // ".." inside stays inside.
  EXPECT_TRUE(root.open("src/../src/app.py", OpenMode::kRead));
  EXPECT_TRUE(root.open("src/app.py", OpenMode::kReadPlain));
  auto missing = root.status("src/none.py");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

#ifndef _WIN32
TEST(RootDir, FollowsLinksOnlyWhereTheyStayInside) {
  TempDir outside;
  TempDir project;
  writeProject(outside, project);
  std::filesystem::create_directory_symlink(outside.path(), project.path() + "/out");
  std::filesystem::create_symlink("app.py", project.path() + "/src/alias.py");
  RootDir root = *RootDir::open(project.path());

  EXPECT_FALSE(root.open("out/secret.txt", OpenMode::kRead));
  EXPECT_FALSE(root.rename("src/app.py", "out/app.py"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/app.py"));

  // A link that stays inside resolves, unless every link is refused.
  EXPECT_TRUE(root.open("src/alias.py", OpenMode::kRead));
  EXPECT_FALSE(root.open("src/alias.py", OpenMode::kRead, 0, RootDir::kNoSymlinks));
  // A plain read refuses a final link on its own.
  EXPECT_FALSE(root.open("src/alias.py", OpenMode::kReadPlain));
  EXPECT_TRUE(root.open("src/app.py", OpenMode::kReadPlain));
  auto st = root.status("src/alias.py");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, EntryType::kSymlink);
}
#endif

TEST(RootDir, OpenInAFolderStaysBeneathItAndReturnsTheStatus) {
  TempDir project;
  writeFile(project.path() + "/src/app.py", "print()\n");
  writeFile(project.path() + "/top.txt", "top");
  RootDir root = *RootDir::open(project.path());
  auto src = root.open("src", OpenMode::kReadFolder, 0, RootDir::kNoSymlinks);
  ASSERT_TRUE(src);

  auto f = root.openIn(src->get(), "app.py", OpenMode::kReadPlain, RootDir::kNoSymlinks);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status.type, EntryType::kRegular);
  EXPECT_EQ(f->status.size, 8);
  EXPECT_EQ(f->status.identity, root.status("src/app.py")->identity);
  EXPECT_EQ(readUpTo(f->fd.get(), 16).value(), "print()\n");

  // Nothing but one name beneath the folder: no way up or across.
  for (const char* name : {"..", "../top.txt", "/etc/passwd", "", ".", "sub/app.py", "none.py"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(root.openIn(src->get(), name, OpenMode::kRead));
  }
}

#ifndef _WIN32
TEST(RootDir, OpenInRefusesLinksAsAskedAndNeverWaitsOnAFifo) {
  TempDir outside;
  TempDir project;
  writeProject(outside, project);
  std::filesystem::create_symlink(outside.path() + "/secret.txt", project.path() + "/src/out.txt");
  std::filesystem::create_symlink("app.py", project.path() + "/src/alias.py");
  ASSERT_EQ(::mkfifo((project.path() + "/src/pipe").c_str(), 0600), 0);
  RootDir root = *RootDir::open(project.path());
  auto src = root.open("src", OpenMode::kReadFolder, 0, RootDir::kNoSymlinks);
  ASSERT_TRUE(src);

  // No link when links are refused, none that leaves the root in any case.
  EXPECT_FALSE(root.openIn(src->get(), "alias.py", OpenMode::kRead, RootDir::kNoSymlinks));
  EXPECT_FALSE(root.openIn(src->get(), "alias.py", OpenMode::kReadPlain));
  EXPECT_TRUE(root.openIn(src->get(), "alias.py", OpenMode::kRead));
  auto escaped = root.openIn(src->get(), "out.txt", OpenMode::kRead);
  ASSERT_FALSE(escaped);
  EXPECT_FALSE(root.openIn(src->get(), "out.txt", OpenMode::kRead, RootDir::kNoSymlinks));

  // A FIFO without a writer opens at once for a plain read and reports what
  // it is, so callers can tell.
  auto pipe = root.openIn(src->get(), "pipe", OpenMode::kReadPlain, RootDir::kNoSymlinks);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->status.type, EntryType::kOther);
}
#endif

TEST(RootDir, RenameLinkRemoveAndMkdirStayInside) {
  TempDir project;
  writeFile(project.path() + "/a.txt", "one");
  writeFile(project.path() + "/b.txt", "two");
  RootDir root = *RootDir::open(project.path());
  ASSERT_TRUE(root.mkdir("sub", 0755));
  auto link = root.link("a.txt", "b.txt");
  ASSERT_FALSE(link);  // a hard link never replaces an existing name
  ASSERT_TRUE(root.link("a.txt", "sub/a2.txt"));
  // A second name is the same file; another file is not.
  EXPECT_EQ(root.status("sub/a2.txt")->identity, root.status("a.txt")->identity);
  EXPECT_NE(root.status("b.txt")->identity, root.status("a.txt")->identity);
  ASSERT_TRUE(root.rename("b.txt", "sub/a2.txt"));
  EXPECT_EQ(readFile(project.path() + "/sub/a2.txt"), "two");
  ASSERT_TRUE(root.remove("a.txt"));
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/a.txt"));
  EXPECT_TRUE(root.syncDir("sub"));
  // Removing what may be gone already: gone is fine, a folder is not a file.
  ASSERT_TRUE(root.removeIfPresent("sub/a2.txt"));
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/sub/a2.txt"));
  EXPECT_TRUE(root.removeIfPresent("sub/a2.txt"));
  EXPECT_FALSE(root.removeIfPresent("sub"));
  EXPECT_TRUE(root.removeDir("sub"));
}

#ifndef _WIN32
TEST(RootDir, CanonicalPathResolvesLinks) {
  TempDir base;
  std::filesystem::create_directory(base.path() + "/real");
  std::filesystem::create_directory_symlink(base.path() + "/real", base.path() + "/via");
  RootDir root = *RootDir::open(base.path() + "/via");
  auto path = root.canonicalPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::canonical(base.path() + "/real").string());
}
#endif

}  // namespace
}  // namespace varnu::platform
