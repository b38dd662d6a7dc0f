// The product table of this build's system, and the names inside each
// install archive whatever system reads it.
#include "release/products.h"

#include <gtest/gtest.h>

namespace varnu::release {
namespace {

TEST(Products, TheTableOfThisSystem) {
  // Both lookups run before the platform split, as each branch below needs both results.
  base::Result<ProductSpec> cli = productInstallSpec("cli");
  base::Result<ProductSpec> desktop = productInstallSpec("desktop");
#if defined(_WIN32) && defined(__x86_64__)
  ASSERT_TRUE(cli) << cli.error().message();
  EXPECT_EQ(cli->archive, "varnu-windows-amd64.zip");
  EXPECT_EQ(cli->application, "varnu.exe");
  EXPECT_EQ(cli->launcher, "varnu-launcher.exe");
  ASSERT_TRUE(desktop) << desktop.error().message();
  EXPECT_EQ(desktop->archive, "varnu-studio-windows-amd64.zip");
  EXPECT_EQ(desktop->application, "VarnuStudio.exe");
  EXPECT_EQ(desktop->launcher, "VarnuStudioLauncher.exe");
#elif defined(__linux__) && defined(__x86_64__)
  ASSERT_TRUE(cli) << cli.error().message();
  EXPECT_EQ(cli->archive, "varnu-linux-amd64.tar.gz");
  EXPECT_EQ(cli->application, "varnu");
  EXPECT_EQ(cli->launcher, "varnu-launcher");
  // A known product that this system lacks is refused with the very text that an unknown name gets
  // in the loop below.
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().message(), "install cli, or choose desktop on Windows x64");
#else
  // GTEST_SKIP returns from the test, so on other systems the loop over refused names does not run
  // either.
  GTEST_SKIP() << "no expectations are written down for this system's product table";
#endif
  // "CLI" shows that the name is matched with regard to case, and "" that an empty name gets no
  // default product.
  for (std::string_view other : {"editor", "CLI", ""}) {
    SCOPED_TRACE(other);
    base::Result<ProductSpec> spec = productInstallSpec(other);
    ASSERT_FALSE(spec);
    EXPECT_EQ(spec.error().message(), "install cli, or choose desktop on Windows x64");
  }
}

TEST(Products, EachInstallArchiveNamesItsProgramsAsItsSystemDoes) {
  struct Case {
    std::string_view archive;
    std::string_view product, application, launcher;  // application "" when refused
  };
  // The first four rows must resolve on whatever system runs the test, so nothing here sits behind
  // a platform check. The last three are near misses: an archive without programs to install, a
  // Windows name with the Linux extension, and a right name behind a directory.
  constexpr Case kCases[] = {
      {"varnu-windows-amd64.zip", "cli", "varnu.exe", "varnu-launcher.exe"},
      {"varnu-linux-amd64.tar.gz", "cli", "varnu", "varnu-launcher"},
      {"varnu-macos-arm64.tar.gz", "cli", "varnu", "varnu-launcher"},
      {"varnu-studio-windows-amd64.zip", "desktop", "VarnuStudio.exe", "VarnuStudioLauncher.exe"},
      {"varnu-vscode.vsix", "", "", ""},
      {"varnu-windows-amd64.tar.gz", "", "", ""},
      {"dist/varnu-windows-amd64.zip", "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.archive);
    base::Result<ProductSpec> spec = archiveInstallSpec(c.archive);
    if (c.application.empty()) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error().message(),
                "\"" + std::string(c.archive) + "\" is not the archive of an installable product");
      // A refused result holds no spec, so the field checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(spec) << spec.error().message();
    EXPECT_EQ(spec->product, c.product);
    EXPECT_EQ(spec->archive, c.archive);
    EXPECT_EQ(spec->application, c.application);
    EXPECT_EQ(spec->launcher, c.launcher);
  }
}

}  // namespace
}  // namespace varnu::release
