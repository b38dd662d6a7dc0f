// The launcher starts the application file it verified, not whatever the
// file's path names by the time the program starts, and reports a failure
// where the person who started its product looks.
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "release/installed_release.h"
#include "release/layout.h"
#include "release/products.h"
#include "support/fixtures.h"

namespace varnu::launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;
using testing::writeFile;

// What a launcher reported, through an ErrorOutput that keeps it.
struct Reported {
  std::string standardError;
  std::vector<std::pair<std::string, std::string>> dialogs;  // title, text

  ErrorOutput output() {
    return {[this](std::string_view bytes) { standardError.append(bytes); },
            [this](std::string_view title, std::string_view text) {
              dialogs.emplace_back(title, text);
            }};
  }
};

TEST(LauncherErrors, TheDesktopProductShowsABoxAndEveryOtherAVarnuLine) {
  struct Case {
    std::string product;
    std::string message;
    std::string standardError;
    std::vector<std::pair<std::string, std::string>> dialogs;
  };
  const Case kCases[] = {
      {"cli", "open the installed Varnu application: invalid managed installation record",
       "varnu: open the installed Varnu application: invalid managed installation record\n", {}},
      // A path from the file system may hold anything: it is sanitised in both.
      {"cli", "open \"/x/\x1b[2Jy\": denied", "varnu: open \"/x/\xef\xbf\xbd[2Jy\": denied\n", {}},
      {"desktop", "open \"/x/\x1b[2Jy\": denied", "",
       {{"Varnu Studio", "open \"/x/\xef\xbf\xbd[2Jy\": denied"}}},
      // A product outside the table reports as the command-line launcher does.
      {"editor", "install cli, or choose desktop on Windows x64",
       "varnu: install cli, or choose desktop on Windows x64\n", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.product + ": " + c.message);
    Reported reported;
    reportError(c.product, c.message, reported.output());
    EXPECT_EQ(reported.standardError, c.standardError);
    EXPECT_EQ(reported.dialogs, c.dialogs);
  }
}

// The test program is no installed launcher: its folder holds no record (or,
// on a system without the desktop product, the product itself is refused), so
// each product fails under the prefix and reports in its own way.
TEST(LauncherErrors, AFailedLaunchIsReportedOnceUnderThePrefix) {
  const std::string prefix = "open the installed Varnu application: ";
  Reported cli;
  EXPECT_EQ(launcherEntry("cli", {}, cli.output()), 1);
  EXPECT_EQ(cli.standardError.rfind("varnu: " + prefix, 0), 0u) << cli.standardError;
  EXPECT_EQ(cli.standardError.find('\n'), cli.standardError.size() - 1) << cli.standardError;
  EXPECT_TRUE(cli.dialogs.empty());

  Reported desktop;
  EXPECT_EQ(launcherEntry("desktop", {}, desktop.output()), 1);
  EXPECT_EQ(desktop.standardError, "");
  ASSERT_EQ(desktop.dialogs.size(), 1u);
  EXPECT_EQ(desktop.dialogs[0].first, "Varnu Studio");
  EXPECT_EQ(desktop.dialogs[0].second.rfind(prefix, 0), 0u) << desktop.dialogs[0].second;
}

// The launch probe. The Windows build puts it next to the test program; the
// build's own path would mean nothing where that program runs.
std::string launchProbe() {
#ifdef _WIN32
  return platform::folderOf(platform::executablePath().value()) + "/launch_probe.exe";
#else
  return LAUNCH_PROBE_BINARY;
#endif
}

// An installed `cli` product whose current version's application is the
// launch probe, which exits with status 3.
class InstalledProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    const release::ProductSpec spec = release::productInstallSpec("cli").value();
    const std::string probe = readFile(launchProbe());
    record_ = {"cli", "0.4.81", release::digestBytes(probe), release::digestBytes("launcher")};
    application_ = product() + "/versions/" +
                   release::versionFolderName(record_.Version, record_.ApplicationSHA) + "/" +
                   spec.application;
    launcher_ = product() + "/" + spec.application;
    writeFile(application_, probe);
    fs::permissions(application_, fs::perms::owner_all);
    writeFile(product() + "/" + release::kRecordFile, release::encodeInstalledRelease(record_));
  }

  std::string product() const { return base_.path() + "/cli"; }

  TempDir base_;
  release::installedRelease record_;
  std::string application_, launcher_;
};

TEST_F(InstalledProbe, TheVerifiedApplicationRunsAndItsStatusComesBack) {
  auto verified = release::ManagedExecutable("cli", launcher_);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->path, application_);
  base::Result<int> status = startVerified(*verified, {});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 3);
}

TEST_F(InstalledProbe, AnythingButTheRecordedApplicationIsRefused) {
  writeFile(application_, readFile(launchProbe()) + "appended");
  auto changed = release::ManagedExecutable("cli", launcher_);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "the installed executable could not be verified");

  // A launcher copied elsewhere finds no record next to it.
  TempDir elsewhere;
  auto copied = release::ManagedExecutable("cli", elsewhere.path() + "/varnu");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(base::errorIs(copied.error(), base::ErrorKind::kNotFound))
      << copied.error().message();
}

// Another program is renamed over the application's path between the check
// and the start: the file that starts is still the verified one. POSIX
// starts the open file itself; Windows starts programs by their path, and
// refuses the rename while the launcher holds the verified file open.
TEST_F(InstalledProbe, StartsTheVerifiedFileEvenWhenItsPathNamesAnotherByThen) {
  auto verified = release::ManagedExecutable("cli", launcher_);
  ASSERT_TRUE(verified) << verified.error().message();
  const std::string other = product() + "/versions/other";
#ifdef _WIN32
  writeFile(other, "not the verified program");
  std::error_code renamed;
  fs::rename(other, application_, renamed);
  EXPECT_TRUE(renamed) << "the verified file was replaced while held";
#else
  fs::copy_file("/bin/true", other);
  fs::rename(other, application_);
#endif

  base::Result<int> status = startVerified(*verified, {});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 3);  // the probe's status; the other program exits 0
}

}  // namespace
}  // namespace varnu::launcher
