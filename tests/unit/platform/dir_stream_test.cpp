// Directory listings: every kind of entry with its type (links never
// followed), errors, and the descriptor closed on the way out.
#include "platform/dir_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "support/fixtures.h"

namespace varnu::platform {
namespace {

base::Result<std::map<std::string, EntryType>> listAll(DirStream& dir) {
  std::map<std::string, EntryType> out;
  while (auto entry = VARNU_TRY(dir.next())) out.emplace(entry->name, entry->type);
  return out;
}

TEST(DirStream, ListsEveryEntryWithItsOwnTypeAndNoDotEntries) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/file.txt", "x");
  std::filesystem::create_directory(dir.path() + "/sub");
  ASSERT_EQ(::symlink("sub", (dir.path() + "/to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir.path() + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);

  const std::map<std::string, EntryType> expected = {
      {"file.txt", EntryType::kRegular}, {"sub", EntryType::kDirectory},
      {"to-sub", EntryType::kSymlink},   {"dangling", EntryType::kSymlink},
      {"pipe", EntryType::kOther},
  };
  DirStream byPath = DirStream::open(dir.path()).value();
  EXPECT_EQ(listAll(byPath).value(), expected);

  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    DirStream adopted = DirStream::adopt(UniqueFd(fd), "read folder").value();
    EXPECT_EQ(listAll(adopted).value(), expected);
    EXPECT_FALSE(adopted.next().value().has_value());  // the end stays the end
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with the stream
}

TEST(ListFolder, WholeAndQuickListingsGiveTheSameTypesAndLeaveTheFolderOpen) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/file.txt", "x");
  std::filesystem::create_directory(dir.path() + "/sub");
  ASSERT_EQ(::symlink("sub", (dir.path() + "/to-sub").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/pipe").c_str(), 0600), 0);
  // Enough long names for several batches of the quick look.
  std::map<std::string, EntryType> expected = {
      {"file.txt", EntryType::kRegular}, {"sub", EntryType::kDirectory},
      {"to-sub", EntryType::kSymlink},   {"pipe", EntryType::kOther},
  };
  for (int i = 0; i < 1500; ++i) {
    std::string name = "entry-with-a-rather-long-name-" + std::to_string(i) + ".txt";
    testing::writeFile(dir.path() + "/" + name, "");
    expected.emplace(name, EntryType::kRegular);
  }
  for (Listing how : {Listing::kWhole, Listing::kQuick}) {
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    UniqueFd owned(fd);
    std::vector<DirEntry> entries;
    ASSERT_TRUE(listFolder(fd, entries, how));
    std::map<std::string, EntryType> got;
    for (const DirEntry& e : entries) got.emplace(e.name, e.type);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(entries.size(), expected.size());
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still the caller's
  }
  std::vector<DirEntry> none;
  auto bad = listFolder(-1, none);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("list folder"), std::string::npos);
}

TEST(DirStream, ErrorsNameTheFolderAndCloseWhatWasAdopted) {
  testing::TempDir dir;
  auto missing = DirStream::open(dir.path() + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().message().rfind("list \"" + dir.path() + "/none\": ", 0), 0u)
      << missing.error().message();

  // A descriptor that is not a listable folder is refused and still closed.
  testing::writeFile(dir.path() + "/file", "x");
  int fd = ::open((dir.path() + "/file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto notDir = DirStream::adopt(UniqueFd(fd), "read folder");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message().rfind("read folder: ", 0), 0u);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
}  // namespace varnu::platform
