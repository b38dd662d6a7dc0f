#include "release/products.h"

#include <algorithm>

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

// Programs carry ".exe" only where the system asks for it.
constexpr std::string_view kExecutableSuffix = kSystem == "windows" ? ".exe" : "";

}  // namespace

bool isArchiveName(std::string_view name) {
  return std::find(kArchiveNames.begin(), kArchiveNames.end(), name) != kArchiveNames.end();
}

base::Result<std::string> platformArchive() {
  if (kSystem == "windows" && kProcessor == "amd64") return std::string(kArchiveNames[0]);
  if (kSystem == "linux" && kProcessor == "amd64") return std::string(kArchiveNames[1]);
  if (kSystem == "macos" && !kProcessor.empty()) {
    return "varnu-macos-" + std::string(kProcessor) + ".tar.gz";
  }
  return base::fail("there is no published CLI package for this platform");
}

base::Result<ProductSpec> productInstallSpec(std::string_view product) {
  const std::string suffix(kExecutableSuffix);
  if (product == "cli") {
    return ProductSpec{"cli", VARNU_TRY(platformArchive()), "varnu" + suffix,
                       "varnu-launcher" + suffix};
  }
  if (product == "desktop" && kSystem == "windows" && kProcessor == "amd64") {
    return ProductSpec{"desktop", std::string(kArchiveNames[4]), "VarnuStudio.exe",
                       "VarnuStudioLauncher.exe"};
  }
  return base::fail("install cli, or choose desktop on Windows x64");
}

}  // namespace varnu::release
