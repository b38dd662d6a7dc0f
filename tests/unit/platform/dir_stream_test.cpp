// Directory listings: every kind of entry with its type (links never
// followed), errors, and the descriptor closed on the way out.
#include "platform/dir_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "platform/files.h"
#include "support/fixtures.h"
#include "unit/platform/descriptor_probe.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnu::platform {
namespace {

base::Result<std::map<std::string, EntryType>> listAll(DirStream& dir) {
  std::map<std::string, EntryType> out;
  while (auto entry = VARNU_TRY(dir.next())) out.emplace(entry->name, entry->type);
  return out;
}

// A file and a folder, and on POSIX links (one dangling) and a FIFO: the
// entries and the types a listing must report for them.
std::map<std::string, EntryType> makeEntries(const std::string& dir) {
  testing::writeFile(dir + "/file.txt", "x");
  std::filesystem::create_directory(dir + "/sub");
  std::map<std::string, EntryType> expected = {
      {"file.txt", EntryType::kRegular}, {"sub", EntryType::kDirectory}};
#ifndef _WIN32
  EXPECT_EQ(::symlink("sub", (dir + "/to-sub").c_str()), 0);
  EXPECT_EQ(::symlink("missing", (dir + "/dangling").c_str()), 0);
  EXPECT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  expected.insert({{"to-sub", EntryType::kSymlink},
                   {"dangling", EntryType::kSymlink},
                   {"pipe", EntryType::kOther}});
#endif
  return expected;
}

TEST(DirStream, ListsEveryEntryWithItsOwnTypeAndNoDotEntries) {
  testing::TempDir dir;
  const std::map<std::string, EntryType> expected = makeEntries(dir.path());
  DirStream byPath = DirStream::open(dir.path()).value();
  EXPECT_EQ(listAll(byPath).value(), expected);

  UniqueFd folder = openFile(dir.path(), OpenMode::kReadFolder).value();
  const int fd = folder.get();
  {
    DirStream adopted = DirStream::adopt(std::move(folder), "read folder").value();
    EXPECT_EQ(listAll(adopted).value(), expected);
    EXPECT_FALSE(adopted.next().value().has_value());  // the end stays the end
  }
  EXPECT_FALSE(testing::descriptorOpen(fd));  // closed with the stream
}

TEST(ListFolder, WholeAndQuickListingsGiveTheSameTypesAndLeaveTheFolderOpen) {
  testing::TempDir dir;
  std::map<std::string, EntryType> expected = makeEntries(dir.path());
  // Enough long names for several batches of the quick look.
  for (int i = 0; i < 1500; ++i) {
    std::string name = "entry-with-a-rather-long-name-" + std::to_string(i) + ".txt";
    testing::writeFile(dir.path() + "/" + name, "");
    expected.emplace(name, EntryType::kRegular);
  }
  for (Listing how : {Listing::kWhole, Listing::kQuick}) {
    UniqueFd owned = openFile(dir.path(), OpenMode::kReadFolder).value();
    std::vector<DirEntry> entries;
    ASSERT_TRUE(listFolder(owned.get(), entries, how));
    std::map<std::string, EntryType> got;
    for (const DirEntry& e : entries) got.emplace(e.name, e.type);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(entries.size(), expected.size());
    EXPECT_TRUE(testing::descriptorOpen(owned.get()));  // still the caller's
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
  UniqueFd file = openFile(dir.path() + "/file", OpenMode::kRead).value();
  const int fd = file.get();
  auto notDir = DirStream::adopt(std::move(file), "read folder");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().message().rfind("read folder: ", 0), 0u);
  EXPECT_FALSE(testing::descriptorOpen(fd));
}

}  // namespace
}  // namespace varnu::platform
