#include "platform/root_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/fixtures.h"

namespace varnu::platform {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

TEST(RootDir, RefusesNamesThatLeaveTheRoot) {
  TempDir outside;
  TempDir project;
  writeFile(outside.path() + "/secret.txt", "s");
  writeFile(project.path() + "/src/app.py", "print()\n");
  std::filesystem::create_directory_symlink(outside.path(), project.path() + "/out");
  std::filesystem::create_symlink("app.py", project.path() + "/src/alias.py");
  RootDir root = *RootDir::open(project.path());

  for (const char* name : {"../x", "src/../../x", "/etc/passwd", "out/secret.txt"}) {
    SCOPED_TRACE(name);
    auto f = root.open(name, O_RDONLY);
    EXPECT_FALSE(f);
  }
  EXPECT_FALSE(root.rename("src/app.py", "out/app.py"));
  EXPECT_FALSE(root.link("src/app.py", "../stolen.py"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/app.py"));

  // A link that stays inside resolves, unless every link is refused.
  EXPECT_TRUE(root.open("src/alias.py", O_RDONLY));
  EXPECT_FALSE(root.open("src/alias.py", O_RDONLY, 0, RootDir::kNoSymlinks));
  auto st = root.lstat("src/alias.py");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  auto missing = root.lstat("src/none.py");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST(RootDir, OpenInAFolderStaysBeneathItAndReturnsTheStatus) {
  TempDir outside;
  TempDir project;
  writeFile(outside.path() + "/secret.txt", "s");
  writeFile(project.path() + "/src/app.py", "print()\n");
  writeFile(project.path() + "/top.txt", "top");
  std::filesystem::create_symlink(outside.path() + "/secret.txt", project.path() + "/src/out.txt");
  std::filesystem::create_symlink("app.py", project.path() + "/src/alias.py");
  ASSERT_EQ(::mkfifo((project.path() + "/src/pipe").c_str(), 0600), 0);
  RootDir root = *RootDir::open(project.path());
  auto src = root.open("src", O_RDONLY | O_DIRECTORY, 0, RootDir::kNoSymlinks);
  ASSERT_TRUE(src);

  auto f = root.openIn(src->get(), "app.py", O_RDONLY, RootDir::kNoSymlinks);
  ASSERT_TRUE(f);
  EXPECT_TRUE(S_ISREG(f->status.st_mode));
  EXPECT_EQ(f->status.st_size, 8);
  char buf[16];
  EXPECT_EQ(::read(f->fd.get(), buf, sizeof buf), 8);

  // Nothing but one name beneath the folder: no way up or across, no link
  // when links are refused, none that leaves the root in any case.
  for (const char* name : {"..", "../top.txt", "/etc/passwd", "", ".", "sub/app.py", "none.py"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(root.openIn(src->get(), name, O_RDONLY));
  }
  EXPECT_FALSE(root.openIn(src->get(), "alias.py", O_RDONLY, RootDir::kNoSymlinks));
  EXPECT_TRUE(root.openIn(src->get(), "alias.py", O_RDONLY));
  auto escaped = root.openIn(src->get(), "out.txt", O_RDONLY);
  ASSERT_FALSE(escaped);
  EXPECT_FALSE(root.openIn(src->get(), "out.txt", O_RDONLY, RootDir::kNoSymlinks));

  // A FIFO opened without blocking reports what it is, so callers can tell.
  auto pipe = root.openIn(src->get(), "pipe", O_RDONLY | O_NONBLOCK, RootDir::kNoSymlinks);
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(S_ISFIFO(pipe->status.st_mode));
}

TEST(RootDir, RenameLinkRemoveAndMkdirStayInside) {
  TempDir project;
  writeFile(project.path() + "/a.txt", "one");
  writeFile(project.path() + "/b.txt", "two");
  RootDir root = *RootDir::open(project.path());
  ASSERT_TRUE(root.mkdir("sub", 0755));
  auto link = root.link("a.txt", "b.txt");
  ASSERT_FALSE(link);  // a hard link never replaces an existing name
  ASSERT_TRUE(root.link("a.txt", "sub/a2.txt"));
  ASSERT_TRUE(root.rename("b.txt", "sub/a2.txt"));
  EXPECT_EQ(readFile(project.path() + "/sub/a2.txt"), "two");
  ASSERT_TRUE(root.remove("a.txt"));
  EXPECT_FALSE(std::filesystem::exists(project.path() + "/a.txt"));
  EXPECT_TRUE(root.syncDir("sub"));
  ASSERT_TRUE(root.remove("sub/a2.txt"));
  EXPECT_TRUE(root.removeDir("sub"));
}

TEST(RootDir, CanonicalPathResolvesLinks) {
  TempDir base;
  std::filesystem::create_directory(base.path() + "/real");
  std::filesystem::create_directory_symlink(base.path() + "/real", base.path() + "/via");
  RootDir root = *RootDir::open(base.path() + "/via");
  auto path = root.canonicalPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::filesystem::canonical(base.path() + "/real").string());
}

}  // namespace
}  // namespace varnu::platform
