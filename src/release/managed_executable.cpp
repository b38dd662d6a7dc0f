#include "release/managed_executable.h"

#include "platform/files.h"
#include "release/installed_release.h"
#include "release/layout.h"
#include "release/products.h"

namespace varnu::release {

base::Result<std::string> ManagedExecutable(std::string_view product,
                                            const std::string& launcherPath) {
  ProductSpec spec = VARNU_TRY(productInstallSpec(product));
  const std::string productFolder = platform::folderOf(launcherPath);
  installedRelease record =
      VARNU_TRY(readInstalledRelease(productFolder + "/" + kRecordFile, spec.product));
  const std::string versions = productFolder + "/" + kVersionsFolder;
  const std::string versionFolder =
      versions + "/" + versionFolderName(record.Version, record.ApplicationSHA);
  VARNU_CHECK(managedDirectory(versions, false));
  VARNU_CHECK(managedDirectory(versionFolder, false));
  const std::string application = versionFolder + "/" + spec.application;
  base::Result<std::string> digest = installedDigest(application);
  if (!digest || *digest != record.ApplicationSHA) {
    return base::fail("the installed executable could not be verified");
  }
  return application;
}

}  // namespace varnu::release
