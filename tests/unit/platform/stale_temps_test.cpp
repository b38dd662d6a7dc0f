// The sweep of a killed writer's temporaries: only names of the pattern, only
// files that no live writer holds, also while a locked save is renaming.
#include "platform/stale_temps.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/atomic_save.h"
#include "support/fixtures.h"

namespace varnu::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

constexpr std::string_view kPattern = ".session-*";

// A temporary as a killed writer leaves it: named, unlocked.
std::string leftOver(const std::string& dir) {
  TempFile file = *createTempFile(dir, kPattern);
  std::string path = file.path();
  file.release();
  return path;
}

TEST(StaleTemporaries, OnlyUnheldFilesOfThePatternAreSwept) {
  TempDir dir;
  const std::string dead = leftOver(dir.path());
  LockedTempFile live = *createLockedTempFile(dir.path(), kPattern);
  const std::vector<std::string> others = {
      ".session-",  ".session-0123456789abcdeF", ".session-0123456789abcde",
      "a.session-0123456789abcdef", ".session-0123456789abcdef.json", "notes.txt"};
  for (const std::string& name : others) writeFile(dir.path() + "/" + name, "keep");
  fs::create_directory(dir.path() + "/.session-fedcba9876543210");

  ASSERT_TRUE(sweepStaleTemporaries(dir.path(), kPattern));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live.file.path()));
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(dir.path() + "/" + name)) << name;
  EXPECT_TRUE(fs::is_directory(dir.path() + "/.session-fedcba9876543210"));

  EXPECT_TRUE(sweepStaleTemporaries(dir.path() + "/missing", kPattern));
}

TEST(StaleTemporaries, ALockedSaveKeepsItsTemporaryUntilTheRename) {
  TempDir dir;
  const std::string target = dir.path() + "/s.json";
  bool sawTemporary = false;
  // Another process sweeps after our write closed the temporary's descriptor.
  auto sweepBeforeRename = [&](WriteStep step) -> base::Status {
    if (step != WriteStep::kRename) return {};
    VARNU_CHECK(sweepStaleTemporaries(dir.path(), kPattern));
    sawTemporary = !testing::snapshotTree(dir.path()).empty();
    return {};
  };
  ASSERT_TRUE(saveFileAtomically(target, "new",
                                 {.tempPattern = kPattern, .beforeStep = sweepBeforeRename,
                                  .lockTemp = true}));
  EXPECT_TRUE(sawTemporary);
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(testing::snapshotTree(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace varnu::platform
