// Atomic saves against real files: whole replacement, the step order a hook
// sees, and failures that must leave the old file and no temporary file.
#include "platform/atomic_save.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/fixtures.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace varnu::platform {
namespace {

// Sorted because a directory iterator gives no fixed order. Comparing the whole list makes a
// leftover temporary file show up as an extra name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
std::filesystem::perms modeOf(const std::string& path) {
  return std::filesystem::status(path).permissions();
}
#endif

TEST(AtomicSave, ReplacesTheWholeFileAndRunsTheStepsInOrder) {
  testing::TempDir dir;
  const std::string target = dir.path() + "/settings.json";
  testing::writeFile(target, std::string(1000, 'o'));  // longer than the new content
  std::vector<WriteStep> steps;
  // The hook returns success each time, so it records the steps without stopping the save.
  auto saved = saveFileAtomically(target, "new\n",
                                  {.tempPattern = "settings-*.json",
                                   .beforeStep = [&](WriteStep step) -> base::Status {
                                     steps.push_back(step);
                                     return {};
                                   }});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(testing::readFile(target), "new\n");
#ifndef _WIN32
  // No mode was passed, so this is the default, and it applies to a replaced file too.
  EXPECT_EQ(modeOf(target), std::filesystem::perms(0600));
#endif
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(steps, (std::vector<WriteStep>{WriteStep::kWrite, WriteStep::kSync, WriteStep::kClose,
                                           WriteStep::kRename, WriteStep::kSyncFolder}));

#ifndef _WIN32
  // A new file, with exact permission bits whatever the umask.
  mode_t old = ::umask(077);
  // Under this umask a plain create with 0755 would end up as 0700, so the mode has to be set
  // apart from the umask.
  auto created = saveFileAtomically(dir.path() + "/tool", "#!/bin/sh\n", {.mode = 0755});
  ::umask(old);
  // Checked only after the umask is back: a failed ASSERT leaves the test at once, and the later
  // tests of this process would run with 077.
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(modeOf(dir.path() + "/tool"), std::filesystem::perms(0755));
#endif
}

TEST(AtomicSave, AFailureBeforeTheRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
  // kSyncFolder is not in the list, because by then the rename has already put the new content
  // under the target name.
  for (WriteStep failing : {WriteStep::kWrite, WriteStep::kSync, WriteStep::kClose,
                            WriteStep::kRename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    testing::TempDir dir;
    const std::string target = dir.path() + "/record.json";
    testing::writeFile(target, "old");
    auto stopAt = [&](WriteStep step) -> base::Status {
      // The hook runs ahead of its step, so for kRename the temporary file is complete but the
      // target is still the old one.
      if (step == failing) return base::fail("stop");
      return {};
    };
    auto saved = saveFileAtomically(target, "new", {.beforeStep = stopAt});
    ASSERT_FALSE(saved);
    // The hook's error comes back unchanged, with no step or path put in front.
    EXPECT_EQ(saved.error().message(), "stop");
    EXPECT_EQ(testing::readFile(target), "old");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"record.json"});
  }
}

TEST(AtomicSave, ARealRenameFailureLeavesTheTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  const std::string target = dir.path() + "/busy";
  std::filesystem::create_directory(target);
  // A folder with something in it cannot be replaced by renaming a file over it, so this failure
  // comes from the system and not from a hook.
  testing::writeFile(target + "/inside", "kept");
  auto saved = saveFileAtomically(target, "new");
  ASSERT_FALSE(saved);
  // rfind with position 0 tests for a prefix. The system's own words after it are left out of the
  // comparison.
  EXPECT_EQ(saved.error().message().rfind("rename ", 0), 0u) << saved.error().message();
  EXPECT_EQ(testing::readFile(target + "/inside"), "kept");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"busy"});

  // Here the parent folder is missing. The save must not create it, or "no" would appear in the
  // listing.
  auto missingFolder = saveFileAtomically(dir.path() + "/no/such/file", "x");
  ASSERT_FALSE(missingFolder);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"busy"});
}

}  // namespace
}  // namespace varnu::platform
