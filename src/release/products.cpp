/*
 * Maps a product name to its archive and to the two program names inside it. The platform is fixed
 * at compile time; productInstallSpec picks an archive name from it, and archiveInstallSpec looks
 * that name up in a table. The lookup ignores the build's platform, so a Linux build can also read
 * the row of a Windows archive.
 */
#include "release/products.h"

#include <algorithm>

#include "base/quote.h"

namespace varnu::release {

namespace {

// The platform of this build, as the archive names spell it.
#if defined(_WIN32)
constexpr std::string_view kSystem = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kSystem = "macos";
#elif defined(__linux__)
constexpr std::string_view kSystem = "linux";
#else
constexpr std::string_view kSystem = "";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kProcessor = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kProcessor = "arm64";
#else
constexpr std::string_view kProcessor = "";
#endif

// What each installable archive holds: the system it is built for names its
// two programs, whatever system reads it.
struct ArchiveContent {
  std::string_view archive;
  std::string_view product;
  std::string_view application;
  std::string_view launcher;
};
// Rows refer to kArchiveNames by position, so reordering that table alone would pair programs with
// the wrong archive. Index 5, the editor package, has no row, which is why archiveInstallSpec
// refuses it.
constexpr ArchiveContent kArchiveContents[] = {
    {kArchiveNames[0], "cli", "varnu.exe", "varnu-launcher.exe"},
    {kArchiveNames[1], "cli", "varnu", "varnu-launcher"},
    {kArchiveNames[2], "cli", "varnu", "varnu-launcher"},
    {kArchiveNames[3], "cli", "varnu", "varnu-launcher"},
    {kArchiveNames[4], "desktop", "VarnuStudio.exe", "VarnuStudioLauncher.exe"},
};

}  // namespace

bool isArchiveName(std::string_view name) {
  return std::find(kArchiveNames.begin(), kArchiveNames.end(), name) != kArchiveNames.end();
}

base::Result<std::string> platformArchive() {
  if (kSystem == "windows" && kProcessor == "amd64") return std::string(kArchiveNames[0]);
  if (kSystem == "linux" && kProcessor == "amd64") return std::string(kArchiveNames[1]);
  // The macOS name is built from the processor: arm64 gives varnu-macos-arm64.tar.gz. It must
  // match kArchiveNames letter for letter, or archiveInstallSpec will not find it.
  if (kSystem == "macos" && !kProcessor.empty()) {
    return "varnu-macos-" + std::string(kProcessor) + ".tar.gz";
  }
  return base::fail("there is no published CLI package for this platform");
}

base::Result<ProductSpec> archiveInstallSpec(std::string_view archive) {
  for (const ArchiveContent& c : kArchiveContents) {
    if (c.archive == archive) {
      return ProductSpec{std::string(c.product), std::string(c.archive),
                         std::string(c.application), std::string(c.launcher)};
    }
  }
  return base::fail(base::quote(archive) + " is not the archive of an installable product");
}

base::Result<ProductSpec> productInstallSpec(std::string_view product) {
  // On a platform without a package, platformArchive's own error is returned here, not the advice
  // at the end.
  if (product == "cli") return archiveInstallSpec(VARNU_TRY(platformArchive()));
  if (product == "desktop" && kSystem == "windows" && kProcessor == "amd64") {
    return archiveInstallSpec(kArchiveNames[4]);
  }
  return base::fail("install cli, or choose desktop on Windows x64");
}

}  // namespace varnu::release
