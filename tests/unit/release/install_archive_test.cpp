#include "release/install_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "release/installed_release.h"
#include "release/layout.h"
#include "release_files.h"
#include "support/fixtures.h"

namespace varnu::release {
namespace {

using tools::ArchiveEntry;

const ProductSpec kSpec{"cli", "varnu-linux-amd64.tar.gz", "varnu", "varnu-launcher"};

TEST(InstallArchive, OnlyTheTwoProgramsPass) {
  const ArchiveEntry app{"varnu", "application"}, launcher{"varnu-launcher", "launcher"};
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    std::string error;  // "" when read
  };
  const Case kCases[] = {
      {"both", {app, launcher}, ""},
      {"read-me too", {app, {"README", "hello"}, launcher}, "unexpected file in the signed install archive"},
      {"twice", {app, launcher, app}, "unexpected file in the signed install archive"},
      {"empty", {{"varnu", ""}, launcher}, "unexpected file in the signed install archive"},
      {"folder", {{"varnu", "", 0755, ArchiveEntry::kFolder}, launcher},
       "unexpected file in the signed install archive"},
      {"link", {app, {"varnu-launcher", "varnu", 0777, ArchiveEntry::kSymlink}},
       "unexpected file in the signed install archive"},
      {"in a folder", {{"bin/varnu", "application"}, launcher},
       "unexpected file in the signed install archive"},
      {"launcher missing", {app}, "the signed archive lacks the application or launcher"},
  };
  for (std::string_view format : {"varnu-linux-amd64.tar.gz", "varnu-windows-amd64.zip"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(format) + ": " + c.label);
      std::string archive = tools::buildArchive(format, c.entries).value();
      base::Result<InstallFiles> files = readInstallArchive(kSpec, format, archive);
      if (c.error.empty()) {
        ASSERT_TRUE(files) << files.error().message();
        EXPECT_EQ(files->application, "application");
        EXPECT_EQ(files->launcher, "launcher");
      } else {
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().message(), c.error);
      }
    }
  }
  EXPECT_FALSE(readInstallArchive(kSpec, "varnu-linux-amd64.tar.gz", "not an archive"));
}

TEST(InstalledRecord, RefusedUnlessSmallRegularAndOfTheProduct) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/current.json";
  installedRelease good{"cli", "0.4.81", digestBytes("a"), digestBytes("b")};
  const std::string encoded = encodeInstalledRelease(good);
  EXPECT_EQ(encoded.substr(0, 38), R"({"product":"cli","version":"0.4.81","a)");
  testing::writeFile(path, encoded);
  EXPECT_EQ(readInstalledRelease(path, "cli").value().LauncherSHA, digestBytes("b"));

  const std::string padded = encoded.substr(0, encoded.size() - 1) + std::string(1024 - encoded.size(), ' ') + "}";
  ASSERT_EQ(padded.size(), 1024u);
  testing::writeFile(path, padded);
  EXPECT_TRUE(readInstalledRelease(path, "cli"));
  testing::writeFile(path, padded + " ");
  EXPECT_EQ(readInstalledRelease(path, "cli").error().message(), "invalid managed installation record");
  testing::writeFile(path, encoded);
  EXPECT_EQ(readInstalledRelease(path, "desktop").error().message(),
            "invalid managed installation record");
  installedRelease upper = good;
  upper.ApplicationSHA[0] = 'A';
  upper.ApplicationSHA[1] = 'B';
  testing::writeFile(path, encodeInstalledRelease(upper));
  EXPECT_FALSE(readInstalledRelease(path, "cli"));

  std::remove(path.c_str());
  base::Result<installedRelease> missing = readInstalledRelease(path, "cli");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::errorIs(missing.error(), base::ErrorKind::kNotFound));
}

TEST(InstallLayout, LinksAreNeverManaged) {
  testing::TempDir dir;
  testing::writeFile(dir.path() + "/real/file", "x");
  ASSERT_EQ(::symlink("real", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("real/file", (dir.path() + "/file-link").c_str()), 0);
  EXPECT_TRUE(managedDirectory(dir.path() + "/real", false));
  EXPECT_EQ(managedDirectory(dir.path() + "/link", true).error().message(),
            "\"" + dir.path() + "/link\" must be a managed directory");
  EXPECT_EQ(installedDigest(dir.path() + "/file-link").error().message(),
            "\"" + dir.path() + "/file-link\" must be a regular file");
  EXPECT_EQ(installedDigest(dir.path() + "/real/file").value(), digestBytes("x"));
  EXPECT_TRUE(managedDirectory(dir.path() + "/made", true));
}

// The digest is taken as the file is read, in pieces: a file of several
// pieces hashes as its whole content does, and the size bound holds to the
// byte (a sparse file, so nothing large is written).
TEST(InstallLayout, InstalledDigestOfLargeFiles) {
  testing::TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 300'000; ++i) content += std::to_string(i) + "\n";
  testing::writeFile(dir.path() + "/app", content);
  EXPECT_EQ(installedDigest(dir.path() + "/app").value(), digestBytes(content));

  for (size_t size : {kMaxExecutableBytes, kMaxExecutableBytes + 1}) {
    SCOPED_TRACE(size);
    const std::string path = dir.path() + "/sparse";
    testing::writeFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    base::Result<std::string> digest = installedDigest(path);
    if (size == kMaxExecutableBytes) {
      EXPECT_EQ(digest.value(), digestBytes(std::string(size, '\0')));
    } else {
      EXPECT_EQ(digest.error().message(), "installed executable exceeds the size limit");
    }
  }
}

}  // namespace
}  // namespace varnu::release
