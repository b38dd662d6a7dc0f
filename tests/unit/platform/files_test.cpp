/*
 * Exercises the file helpers on real files and folders: temporary files, folder creation, status
 * by path, publishing by hard link, removal, and the write, sync and close sequence. Results are
 * mostly checked from outside, through std::filesystem, stat or the testing helpers. The tests
 * share no files; what two of them change for the whole process is the umask, which they put back
 * before their first ASSERT. Descriptors handed over to the code are remembered as plain numbers,
 * to see afterwards whether they were closed.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/writer.h"
#include "support/fixtures.h"
#include "unit/platform/descriptor_probe.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnu::platform {
namespace {

#ifndef _WIN32
// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// folder gives 0700 and not 040700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
#endif

TEST(TempFile, RandomNameExclusiveModeAndRemovedUnlessReleased) {
  testing::TempDir dir;
  std::string kept;
  {
    TempFile a = createTempFile(dir.path(), "terminal-*.json").value();
    // The same pattern a second time while the first file still exists, so the two must get
    // different names.
    TempFile b = createTempFile(dir.path(), "terminal-*.json").value();
    std::string name = std::filesystem::path(a.path()).filename().string();
    EXPECT_TRUE(name.starts_with("terminal-") && name.ends_with(".json")) << name;
    // Longer than the pattern without its star, so at least one character was put in the star's
    // place.
    EXPECT_GT(name.size(), std::string("terminal-.json").size());
    EXPECT_NE(a.path(), b.path());
#ifndef _WIN32
    EXPECT_EQ(modeOf(a.path()), 0600u);
#endif
    EXPECT_FALSE(testing::inheritedByChildren(a.fd()));
    ASSERT_TRUE(base::writeAll(a.fd(), "data"));
    ASSERT_TRUE(a.sync());
    // Closing early must not cancel the removal: a is still deleted at the end of the block.
    ASSERT_TRUE(a.close());
    kept = b.path();
    b.release();
  }
  // a was removed on the way out, b was released and stays.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // generic_string uses forward slashes on Windows too, so the path can be compared with the one
    // kept.
    left.push_back(e.path().generic_string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kept});
}

TEST(MakeDirs, CreatesMissingParentsWithTheMode) {
  testing::TempDir dir;
  std::string deep = dir.path() + "/a/b/c";
#ifndef _WIN32
  // A fixed umask makes the outcome independent of the caller's. 022 takes nothing away from 0700.
  mode_t old = ::umask(022);
#endif
  base::Status made = makeDirs(deep, 0700);
#ifndef _WIN32
  ::umask(old);
#endif
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
#ifndef _WIN32
  // The parent made on the way gets the requested mode as well, not only the last folder.
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
#endif
  EXPECT_TRUE(makeDirs(deep, 0700));  // existing is fine

  testing::writeFile(dir.path() + "/file", "x");
  // Unlike a folder that exists, a file in the way is an error, both as the last part of the path
  // and as a parent.
  EXPECT_FALSE(makeDirs(dir.path() + "/file", 0700));
  EXPECT_FALSE(makeDirs(dir.path() + "/file/sub", 0700));
}

TEST(MakeDirIfMissing, MakesOneFolderAndLeavesAnyExistingEntry) {
  testing::TempDir dir;
#ifndef _WIN32
  mode_t old = ::umask(022);
#endif
  base::Status made = makeDirIfMissing(dir.path() + "/a", 0700);
#ifndef _WIN32
  ::umask(old);
#endif
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/a"));
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
#endif
  // Success here means only that something has the name: the 0755 is not applied, and the folder
  // keeps its 0700.
  EXPECT_TRUE(makeDirIfMissing(dir.path() + "/a", 0755));
#ifndef _WIN32
  EXPECT_EQ(modeOf(dir.path() + "/a"), 0700u);
#endif
  testing::writeFile(dir.path() + "/file", "x");
  EXPECT_TRUE(makeDirIfMissing(dir.path() + "/file", 0700));  // the caller looks at it
  // Makes one level only, so a missing parent is an error, where makeDirs would create it.
  auto noParent = makeDirIfMissing(dir.path() + "/none/sub", 0700);
  ASSERT_FALSE(noParent);
  EXPECT_EQ(noParent.error().message(),
            "mkdir \"" + dir.path() + "/none/sub\": No such file or directory");
}

TEST(PathStatus, TellsFilesApartByIdentityAndReportsMissingOnes) {
  testing::TempDir dir;
  const std::string file = dir.path() + "/file";
  testing::writeFile(file, "12345");
  // A hard link is a second name for the same file and must give the same identity. The other file
  // has equal content and size, and must still differ.
  std::filesystem::create_hard_link(file, dir.path() + "/second");
  testing::writeFile(dir.path() + "/other", "12345");

  FileStatus named = linkStatus(file).value();
  EXPECT_EQ(named.type, EntryType::kRegular);
  EXPECT_EQ(named.size, 5);
  EXPECT_EQ(pathStatus(file)->identity, named.identity);
  EXPECT_EQ(linkStatus(dir.path() + "/second")->identity, named.identity);
  EXPECT_NE(linkStatus(dir.path() + "/other")->identity, named.identity);
  EXPECT_EQ(linkStatus(dir.path())->type, EntryType::kDirectory);

  // Both functions fit one loop because they have the same signature, and a missing file gives the
  // same text from either.
  for (auto status : {pathStatus, linkStatus}) {
    auto missing = status(dir.path() + "/none");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
    EXPECT_EQ(missing.error().message(),
              "stat \"" + dir.path() + "/none\": No such file or directory");
  }
}

#ifndef _WIN32
TEST(PathStatus, FollowsLinksWhereLinkStatusDoesNot) {
  testing::TempDir dir;
  const std::string file = dir.path() + "/file";
  testing::writeFile(file, "12345");
  // A relative link target is resolved from the folder of the link, not from the working
  // directory.
  std::filesystem::create_symlink("file", dir.path() + "/link");

  FileStatus followed = pathStatus(dir.path() + "/link").value();
  FileStatus link = linkStatus(dir.path() + "/link").value();
  FileStatus named = linkStatus(file).value();
  EXPECT_EQ(followed.type, EntryType::kRegular);
  EXPECT_EQ(followed.size, 5);
  EXPECT_EQ(link.type, EntryType::kSymlink);
  EXPECT_EQ(followed.identity, named.identity);
  EXPECT_NE(link.identity, named.identity);

  struct timespec times[2] = {{0, UTIME_OMIT}, {-2, 5}};  // before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The nanoseconds count forward even before 1970: -2 s and 5 ns make -1,999,999,995, so they are
  // added to the negative seconds, not subtracted.
  EXPECT_EQ(linkStatus(file)->modifiedNanos, -2'000'000'000 + 5);
}
#endif

TEST(PublishByLink, GivesTheCompleteFileItsNameButNeverReplacesOne) {
  testing::TempDir dir;
  TempFile temp = createTempFile(dir.path(), ".publish-*").value();
  // takeFile gives away the descriptor while temp keeps the path. The content is written and
  // closed before the link, so the new name never shows a partial file.
  ASSERT_TRUE(writeSyncClose(temp.takeFile(), temp.path(), "new"));
  ASSERT_TRUE(publishByLink(temp.path(), dir.path() + "/name"));
  EXPECT_EQ(testing::readFile(dir.path() + "/name"), "new");
  EXPECT_TRUE(std::filesystem::exists(temp.path())) << "the temporary name is the caller's";

  testing::writeFile(dir.path() + "/taken", "old");
  // The same temporary file can be linked again, so the failure comes from the taken name alone. A
  // rename would have replaced the old file.
  auto taken = publishByLink(temp.path(), dir.path() + "/taken");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "link \"" + temp.path() + "\" \"" + dir.path() +
                                         "/taken\": File exists");
  EXPECT_EQ(testing::readFile(dir.path() + "/taken"), "old");
}

TEST(Files, ReadAndRemoveReportMissingFilesAsNotFound) {
  testing::TempDir dir;
  std::string path = dir.path() + "/f";
  EXPECT_EQ(readFile(path).error().kind(), base::ErrorKind::kNotFound);
  EXPECT_EQ(removeFile(path).error().kind(), base::ErrorKind::kNotFound);
  testing::writeFile(path, "content");
  EXPECT_EQ(readFile(path).value(), "content");
  EXPECT_TRUE(removeFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));

  // Removing what may be gone already: gone is fine, other failures are not.
  EXPECT_TRUE(removeIfPresent(path));
  testing::writeFile(path, "content");
  EXPECT_TRUE(removeIfPresent(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  // A folder is present but is not removed as a file, so this failure must be reported and not
  // taken for "gone already".
  EXPECT_FALSE(removeIfPresent(dir.path()));
}

#ifndef _WIN32
TEST(WriteSyncClose, AFailedWriteStillClosesTheFile) {
  // A real write failure: the full device refuses every byte.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::vector<WriteStep> steps;
  // The descriptor is handed over here; full keeps only its number for the check at the end.
  auto written = writeSyncClose(UniqueFd(full), "/dev/full", "bytes",
                                {.beforeStep = [&](WriteStep step) -> base::Status {
                                  steps.push_back(step);
                                  return {};
                                }});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write: No space left on device");
  // The sync was skipped, the close was not.
  EXPECT_EQ(steps, (std::vector<WriteStep>{WriteStep::kWrite, WriteStep::kClose}));
  EXPECT_FALSE(testing::descriptorOpen(full));
}
#endif

TEST(WriteSyncClose, AFailedStepAndAFailedCloseAreBothReportedTheFirstCauseFirst) {
  testing::TempDir dir;
  UniqueFd file = openFile(dir.path() + "/f", OpenMode::kCreateNew, 0600).value();
  const int fd = file.get();
  // The write is let through, and both the sync and the close report an error.
  auto failAt = [](WriteStep step) -> base::Status {
    if (step == WriteStep::kSync) return base::fail("sync failed");
    if (step == WriteStep::kClose) return base::fail("close failed");
    return {};
  };
  auto both = writeSyncClose(std::move(file), "f", "bytes", {.beforeStep = failAt});
  ASSERT_FALSE(both);
  // The joined message has one line for each error, in the order they happened, and joined() still
  // gives access to both.
  EXPECT_EQ(both.error().message(), "sync failed\nclose failed");
  ASSERT_EQ(both.error().joined().size(), 2u);
  EXPECT_FALSE(testing::descriptorOpen(fd));  // closed all the same
  // The write came before the failed sync, so the bytes are in the file although the call as a
  // whole failed.
  EXPECT_EQ(testing::readFile(dir.path() + "/f"), "bytes");
}

}  // namespace
}  // namespace varnu::platform
