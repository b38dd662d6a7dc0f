#include "platform/root_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>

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
