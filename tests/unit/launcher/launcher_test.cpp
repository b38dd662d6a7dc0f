// The launcher starts the application file it verified, not whatever the
// file's path names by the time the program starts.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "release/installed_release.h"
#include "release/layout.h"
#include "support/fixtures.h"

namespace varnu::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

TEST(Launcher, StartsTheVerifiedFileEvenWhenItsPathNamesAnotherByThen) {
  TempDir base;
  const std::string product = base.path() + "/cli";
  const std::string probe = readFile(LAUNCH_PROBE_BINARY);
  const release::installedRelease record{"cli", "0.4.81", release::digestBytes(probe),
                                         release::digestBytes("launcher")};
  const std::string application =
      product + "/versions/" + release::versionFolderName(record.Version, record.ApplicationSHA) +
      "/varnu";
  writeFile(application, probe);
  fs::permissions(application, fs::perms::owner_all);
  writeFile(product + "/current.json", release::encodeInstalledRelease(record));

  auto verified = release::ManagedExecutable("cli", product + "/varnu");
  ASSERT_TRUE(verified) << verified.error().message();
  // Another program is renamed over the path between the check and the start.
  const std::string other = product + "/versions/other";
  fs::copy_file("/bin/true", other);
  fs::rename(other, application);

  base::Result<int> status = startVerified(*verified, {});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 3);  // the probe's status; the other program exits 0
}

}  // namespace
}  // namespace varnu::launcher
