/*
 * Finds the one application file a launcher may start. The product table supplies the file name,
 * and the record beside the launcher supplies the version and digest that name the version folder.
 * Both folders are checked before the file is opened, and the handle that was hashed is returned
 * along with the path.
 */
#include "release/managed_executable.h"

#include "platform/files.h"
#include "release/installed_release.h"
#include "release/layout.h"
#include "release/products.h"

namespace varnu::release {

base::Result<VerifiedExecutable> ManagedExecutable(std::string_view product,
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
  // The file hashed is the file started: a rename over the path after this
  // changes nothing for this launch.
  if (base::Result<platform::UniqueFd> file = openInstallFile(application)) {
    base::Result<std::string> digest = installedDigest(file->get());
    // A file that cannot be opened, one that cannot be hashed and one with another digest all end
    // in the single error below.
    if (digest && *digest == record.ApplicationSHA) {
      return VerifiedExecutable{application, std::move(*file)};
    }
  }
  return base::fail("the installed executable could not be verified");
}

}  // namespace varnu::release
