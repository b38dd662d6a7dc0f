// RootDir on Windows: names Windows cannot use, reparse points on the way and
// at the end, names beyond the Basic Multilingual Plane, and file identity.
#include "platform/root_dir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include "base/writer.h"
#include "os/windows/text.h"
#include "platform/dir_stream.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "support/fixtures.h"
#include "unit/platform/descriptor_probe.h"
#include "unit/platform/windows/reparse_points.h"

namespace varnu::platform {
namespace {

using testing::TempDir;
using testing::writeFile;

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  DirStream listing = DirStream::open(dir).value();
  while (auto entry = listing.next().value()) names.insert(entry->name);
  return names;
}

TEST(RootDirOnWindows, RefusesNamesWindowsProgramsCannotUse) {
  TempDir project;
  RootDir root = *RootDir::open(project.path());
  ASSERT_TRUE(root.mkdir("src", 0755));
  const char* refused[] = {
      "CON",         "nul.txt",  "Com1.tar.gz", "lpt9",   "aux .md",     "CONIN$",
      "com\xC2\xB9", "a<b",      "a>b",         "a:b",    "a\"b",        "a|b",
      "a?b",         "a*b",      "a\\b",        "a\x01" "b", "trailing.", "trailing ",
      "bad-\xFF-utf8",
  };
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const std::string inSrc = std::string("src/") + name;
    EXPECT_FALSE(root.open(name, OpenMode::kCreateNew, 0600));
    EXPECT_FALSE(root.open(inSrc, OpenMode::kCreateOrTruncate, 0600));
    EXPECT_FALSE(root.mkdir(inSrc, 0755));
    EXPECT_FALSE(root.status(std::string(name) + "/x"));
  }
  // Only the folder made above: nothing was made under a refused name, not
  // even a stream ("a:b") or a device's file.
  EXPECT_EQ(namesIn(project.path()), std::set<std::string>{"src"});
  EXPECT_EQ(namesIn(project.path() + "/src"), std::set<std::string>{});

  // Near misses are ordinary names.
  for (const char* name : {"aux2.md", "com10.md", "coma.md", "console.txt", "nul_", "a.b.c"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(root.open(std::string("src/") + name, OpenMode::kCreateNew, 0600));
  }
  // Renames and links never make a refused name either.
  EXPECT_FALSE(root.rename("src/aux2.md", "src/nul"));
  EXPECT_FALSE(root.link("src/aux2.md", "src/x:y"));
  EXPECT_TRUE(root.status("src/aux2.md"));
}

TEST(RootDirOnWindows, RefusesReparsePointsOnTheWayAndAtTheEnd) {
  TempDir outside;
  TempDir project;
  writeFile(outside.path() + "/secret.txt", "s");
  writeFile(project.path() + "/src/app.py", "print()\n");
  if (!testing::makeJunction(project.path() + "/out", outside.path())) {
    GTEST_SKIP() << testing::kNoReparsePoints;
  }
  const bool fileLink =
      testing::makeSymlink(project.path() + "/src/alias.py", "app.py", /*folder=*/false);
  RootDir root = *RootDir::open(project.path());

  // On the way: a way out of the root by default, a refused link when links
  // are refused; never followed.
  auto through = root.open("out/secret.txt", OpenMode::kRead);
  ASSERT_FALSE(through);
  EXPECT_TRUE(base::errorIs(through.error(), base::ErrorKind::kOutsideRoot));
  auto strict = root.open("out/secret.txt", OpenMode::kRead, 0, RootDir::kNoSymlinks);
  ASSERT_FALSE(strict);
  EXPECT_FALSE(base::errorIs(strict.error(), base::ErrorKind::kOutsideRoot));
  auto statusThrough = root.status("out/secret.txt");
  ASSERT_FALSE(statusThrough);
  EXPECT_TRUE(base::errorIs(statusThrough.error(), base::ErrorKind::kOutsideRoot));
  EXPECT_FALSE(root.rename("src/app.py", "out/app.py"));
  EXPECT_FALSE(root.link("src/app.py", "out/app.py"));
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/app.py"));

  // At the end: the link itself, seen and removed as one.
  EXPECT_EQ(root.status("out")->type, EntryType::kSymlink);
  EXPECT_FALSE(root.open("out", OpenMode::kReadFolder));
  std::vector<DirEntry> entries;
  UniqueFd top = root.open(".", OpenMode::kReadFolder).value();
  ASSERT_TRUE(listFolder(top.get(), entries));
  auto out = std::find_if(entries.begin(), entries.end(),
                          [](const DirEntry& e) { return e.name == "out"; });
  ASSERT_NE(out, entries.end());
  EXPECT_EQ(out->type, EntryType::kSymlink);
  if (fileLink) {
    EXPECT_FALSE(root.open("src/alias.py", OpenMode::kReadPlain));
    EXPECT_FALSE(root.open("src/alias.py", OpenMode::kRead));
    EXPECT_FALSE(root.open("src/alias.py", OpenMode::kCreateOrTruncate, 0600));
    EXPECT_EQ(root.status("src/alias.py")->type, EntryType::kSymlink);
  }
  ASSERT_TRUE(root.remove("out"));
  EXPECT_EQ(testing::readFile(outside.path() + "/secret.txt"), "s");

  // A root opened through a junction names the folder it leads to.
  ASSERT_TRUE(testing::makeJunction(project.path() + "/via", outside.path()));
  EXPECT_EQ(RootDir::open(project.path() + "/via")->canonicalPath().value(),
            resolvePath(outside.path()).value());
}

TEST(RootDirOnWindows, NamesBeyondTheBasicPlaneRoundTrip) {
  TempDir project;
  RootDir root = *RootDir::open(project.path());
  // U+1F600 and U+10348 need surrogate pairs in UTF-16.
  const std::string folder = "d\xC3\xAFr\xF0\x90\x8D\x88";
  const std::string name = "\xF0\x9F\x98\x80 \xC3\xBCn\xC3\xAF.txt";
  const std::string renamed = "\xF0\x90\x8D\x88-moved.txt";
  ASSERT_TRUE(root.mkdir(folder, 0755));
  {
    UniqueFd file = root.open(folder + "/" + name, OpenMode::kCreateNew, 0600).value();
    ASSERT_TRUE(base::writeAll(file.get(), "hello"));
  }
  // Windows holds the very characters, as UTF-16 read without our decoding.
  std::vector<std::wstring> onDisk;
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(os::widePath(project.path())) / L"d\u00EFr\U00010348")) {
    onDisk.push_back(e.path().filename().wstring());
  }
  EXPECT_EQ(onDisk, std::vector<std::wstring>{L"\U0001F600 \u00FCn\u00EF.txt"});

  EXPECT_EQ(namesIn(project.path() + "/" + folder), std::set<std::string>{name});
  UniqueFd dir = root.open(folder, OpenMode::kReadFolder).value();
  std::vector<DirEntry> entries;
  ASSERT_TRUE(listFolder(dir.get(), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, name);
  auto opened = root.openIn(dir.get(), name, OpenMode::kReadPlain).value();
  EXPECT_EQ(readUpTo(opened.fd.get(), 100).value(), "hello");

  ASSERT_TRUE(root.rename(folder + "/" + name, folder + "/" + renamed));
  EXPECT_EQ(namesIn(project.path() + "/" + folder), std::set<std::string>{renamed});
  EXPECT_EQ(readFile(project.path() + "/" + folder + "/" + renamed).value(), "hello");
  EXPECT_EQ(resolvePath(project.path() + "/" + folder).value(),
            root.canonicalPath().value() + "/" + folder);
}

TEST(RootDirOnWindows, IdentityStaysThroughRenameAndLinkAndChangesWithReplacement) {
  TempDir project;
  writeFile(project.path() + "/a.txt", "one");
  writeFile(project.path() + "/other.txt", "one");
  RootDir root = *RootDir::open(project.path());
  const FileIdentity first = root.status("a.txt")->identity;
  EXPECT_NE(first.number, 0u);
  EXPECT_NE(root.status("other.txt")->identity, first);

  ASSERT_TRUE(root.link("a.txt", "b.txt"));
  EXPECT_EQ(root.status("b.txt")->identity, first);
  ASSERT_TRUE(root.rename("a.txt", "c.txt"));
  EXPECT_EQ(root.status("c.txt")->identity, first);
  UniqueFd open = root.open("c.txt", OpenMode::kRead).value();
  EXPECT_EQ(fileStatus(open.get())->identity, first);
  EXPECT_FALSE(testing::inheritedByChildren(open.get()));
  // Closed first: without the POSIX semantics of newer NTFS, Windows does not
  // replace a file that is open.
  open.reset();

  // Another file renamed over the name is another file, even with the same
  // content.
  auto replaced = root.rename("other.txt", "c.txt");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_NE(root.status("c.txt")->identity, first);
  EXPECT_EQ(root.status("b.txt")->identity, first);
}

TEST(RootDirOnWindows, NamesDifferingInCaseFindTheSameFile) {
  TempDir project;
  writeFile(project.path() + "/Folder/File.txt", "x");
  RootDir root = *RootDir::open(project.path());
  const FileIdentity identity = root.status("Folder/File.txt")->identity;
  EXPECT_EQ(root.status("FOLDER/file.TXT")->identity, identity);
  // What tells a folding file system apart: the same file under another case.
  EXPECT_EQ(linkStatus(project.path() + "/folder/FILE.txt")->identity, identity);
  // The canonical path has the case on disk, whatever the spelling opened.
  RootDir upper = *RootDir::open(project.path() + "/FOLDER");
  EXPECT_EQ(upper.canonicalPath().value(), root.canonicalPath().value() + "/Folder");
}

}  // namespace
}  // namespace varnu::platform
