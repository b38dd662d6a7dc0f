#include "release/install.h"

#include <chrono>
#include <optional>
#include <vector>

#include "base/random.h"
#include "platform/dir_stream.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/user_dirs.h"
#include "release/install_archive.h"
#include "release/installed_release.h"
#include "release/layout.h"
#include "release/products.h"
#include "release/version.h"

namespace varnu::release {

namespace {

constexpr auto kLockInterval = std::chrono::milliseconds(60);
constexpr auto kLockTimeout = std::chrono::seconds(8);
// A version being staged, in "versions", before its rename to its own name.
constexpr std::string_view kStagingPattern = ".incoming-*";
// A file being published, beside its final name.
constexpr std::string_view kPublishPattern = ".varnu-install-*";

// Where one product's files live under the resolved root.
struct ProductPaths {
  std::string root;
  std::string lock;
  std::string folder;
  std::string record;
  std::string launcher;
  std::string versions;

  ProductPaths(std::string resolvedRoot, const ProductSpec& spec)
      : root(std::move(resolvedRoot)),
        lock(root + "/" + lockFileName(spec.product)),
        folder(root + "/" + spec.product),
        record(folder + "/" + kRecordFile),
        launcher(folder + "/" + spec.application),
        versions(folder + "/" + kVersionsFolder) {}
};

// The root: the base made absolute, created for an install, links resolved.
base::Result<std::string> installRoot(const std::string& baseFolder, bool create) {
  // The configuration folder is looked up first in every case, a given
  // folder too: a platform without one fails every install and uninstall alike.
  std::string base = VARNU_TRY(defaultInstallBase());
  if (!baseFolder.empty()) base = baseFolder;
  base = VARNU_TRY(platform::absolutePath(base));
  if (create) VARNU_CHECK(platform::makeDirs(base, 0700));
  return platform::resolvePath(base);
}

base::Result<platform::FileLock> lockInstallation(const base::Context& ctx,
                                                  const ProductPaths& paths) {
  std::optional<platform::FileLock> lock =
      VARNU_TRY(platform::FileLock::lockWithin(ctx, paths.lock, kLockInterval, kLockTimeout));
  if (!lock) return base::fail("could not acquire the installation lock");
  return std::move(*lock);
}

// The digest of an installed file, or nothing when it does not exist.
base::Result<std::optional<std::string>> existingDigest(const std::string& path) {
  base::Result<std::string> digest = installedDigest(path);
  if (digest) return std::optional<std::string>(*digest);
  if (base::errorIs(digest.error(), base::ErrorKind::kNotFound)) return std::nullopt;
  return base::fail(std::move(digest).error());
}

// Makes the version folder of `record` hold the application, or proves that
// the one already there holds it.
base::Status stageExecutable(const ProductPaths& paths, const ProductSpec& spec,
                             std::string_view application, const installedRelease& record) {
  const std::string versionFolder =
      paths.versions + "/" + versionFolderName(record.Version, record.ApplicationSHA);
  base::Result<platform::FileStatus> existing = platform::linkStatus(versionFolder);
  if (existing) {
    base::Result<std::string> digest = installedDigest(versionFolder + "/" + spec.application);
    if (existing->type != platform::EntryType::kDirectory || !digest ||
        *digest != record.ApplicationSHA) {
      return base::fail("the existing version differs from the signed executable");
    }
    return {};
  }
  if (!base::errorIs(existing.error(), base::ErrorKind::kNotFound)) {
    return base::fail(std::move(existing).error());
  }
  // A complete folder appears under its name in one rename; a crash before it
  // leaves only a ".incoming-" folder that no record names.
  std::string staging = VARNU_TRY(platform::createTempDir(paths.versions, kStagingPattern));
  base::Status staged = publishInstallFile(staging + "/" + spec.application, application, 0700,
                                           false);
  if (staged) staged = platform::renameFile(staging, versionFolder);
  if (staged) staged = platform::fsyncDir(paths.versions);
  if (!staged) {
    (void)platform::removeFile(staging + "/" + spec.application);
    (void)platform::removeDir(staging);
  }
  return staged;
}

// The paths of the entries directly in `folder` of type `type` whose names
// `accept` takes.
template <class Accept>
base::Result<std::vector<std::string>> entriesOf(const std::string& folder,
                                                 platform::EntryType type, Accept accept) {
  std::vector<std::string> found;
  platform::DirStream listing = VARNU_TRY(platform::DirStream::open(folder));
  while (std::optional<platform::DirEntry> entry = VARNU_TRY(listing.next())) {
    if (entry->type == type && accept(entry->name)) found.push_back(folder + "/" + entry->name);
  }
  return found;
}

// Removes what an installer ended before its last rename (killed, or a power
// cut) left: staging folders with a whole application in them, and the
// temporaries of files being published. The lock is held, so none is live;
// only names of our own making are removed, and a staging folder that holds
// anything else stays with it.
base::Status removeInterruptedInstall(const ProductPaths& paths, const ProductSpec& spec) {
  auto publishing = [](std::string_view name) {
    return platform::madeFromPattern(name, kPublishPattern);
  };
  auto staging = [](std::string_view name) {
    return platform::madeFromPattern(name, kStagingPattern);
  };
  std::vector<std::string> stale =
      VARNU_TRY(entriesOf(paths.folder, platform::EntryType::kRegular, publishing));
  for (const std::string& folder :
       VARNU_TRY(entriesOf(paths.versions, platform::EntryType::kDirectory, staging))) {
    std::vector<std::string> inside =
        VARNU_TRY(entriesOf(folder, platform::EntryType::kRegular, publishing));
    stale.insert(stale.end(), inside.begin(), inside.end());
    stale.push_back(folder + "/" + spec.application);
  }
  for (const std::string& file : stale) VARNU_CHECK(platform::removeIfPresent(file));
  for (const std::string& folder :
       VARNU_TRY(entriesOf(paths.versions, platform::EntryType::kDirectory, staging))) {
    (void)platform::removeDir(folder);
  }
  return {};
}

base::Status checkInstalledFile(const std::string& path, std::string_view digest) {
  base::Result<std::optional<std::string>> found = existingDigest(path);
  if (!found || (*found && **found != digest)) {
    return base::fail(path + " differs from the managed executable");
  }
  return {};
}

}  // namespace

base::Result<std::string> defaultInstallBase() {
  std::string config = VARNU_TRY(platform::userConfigDir());
  std::string base = platform::userDataDir().value_or(config);
  return base + "/VarnuAI/Install";
}

base::Status publishInstallFile(const std::string& path, std::string_view bytes,
                                platform::FileMode mode,
                                bool replace) {
  const std::string folder = platform::folderOf(path);
  platform::TempFile temp = VARNU_TRY(platform::createTempFile(folder, kPublishPattern));
  VARNU_CHECK(platform::writeSyncClose(temp.takeFile(), temp.path(), bytes, {.mode = mode}));
  if (!replace) return platform::publishByLink(temp.path(), path);
  VARNU_CHECK(platform::renameFile(temp.path(), path));
  temp.release();
  return platform::fsyncDir(folder);
}

base::Result<InstallResult> Install(const Client& client, const base::Context& ctx,
                                    std::string_view product, const std::string& baseFolder) {
  ProductSpec spec = VARNU_TRY(productInstallSpec(product));
  Manifest manifest = VARNU_TRY(Latest(client, ctx));
  if (CompareVersion(manifest.version, kVersion) < 0) {
    return base::fail("the signed release predates this CLI");
  }
  std::string archive = VARNU_TRY(verifiedArchive(client, ctx, manifest, spec.archive));
  InstallFiles files = VARNU_TRY(readInstallArchive(spec, spec.archive, archive));

  ProductPaths paths(VARNU_TRY(installRoot(baseFolder, true)), spec);
  platform::FileLock lock = VARNU_TRY(lockInstallation(ctx, paths));
  VARNU_CHECK(managedDirectory(paths.folder, true));
  VARNU_CHECK(managedDirectory(paths.versions, true));
  VARNU_CHECK(removeInterruptedInstall(paths, spec));

  std::optional<installedRelease> installed;
  if (base::Result<installedRelease> read = readInstalledRelease(paths.record, spec.product)) {
    installed = std::move(*read);
  } else if (!base::errorIs(read.error(), base::ErrorKind::kNotFound)) {
    return base::fail(std::move(read).error());
  }

  installedRelease record{spec.product, manifest.version, digestBytes(files.application),
                          digestBytes(files.launcher)};
  if (installed) {
    if (CompareVersion(manifest.version, installed->Version) < 0) {
      return base::fail("installed " + installed->Version + " is newer than release " +
                        manifest.version);
    }
    if (manifest.version == installed->Version &&
        installed->ApplicationSHA != record.ApplicationSHA) {
      return base::fail("the signed version differs from the installed executable");
    }
    // An upgrade never replaces the launcher the user starts.
    record.LauncherSHA = installed->LauncherSHA;
  }

  std::optional<std::string> launcherDigest = VARNU_TRY(existingDigest(paths.launcher));
  const bool publishLauncher = !launcherDigest;
  if (publishLauncher) {
    record.LauncherSHA = digestBytes(files.launcher);
  } else if (*launcherDigest != record.LauncherSHA) {
    return base::fail("an existing launcher differs from the managed installation");
  }

  VARNU_CHECK(stageExecutable(paths, spec, files.application, record));
  std::string encoded = encodeInstalledRelease(record);
  VARNU_CHECK(ctx.check());
  VARNU_CHECK(publishInstallFile(paths.record, encoded, 0600, true));
  if (publishLauncher) VARNU_CHECK(publishInstallFile(paths.launcher, files.launcher, 0700, false));
  return InstallResult{paths.launcher, manifest.version};
}

base::Status Uninstall(const base::Context& ctx, std::string_view product,
                       const std::string& baseFolder) {
  ProductSpec spec = VARNU_TRY(productInstallSpec(product));
  ProductPaths paths(VARNU_TRY(installRoot(baseFolder, false)), spec);
  platform::FileLock lock = VARNU_TRY(lockInstallation(ctx, paths));

  // Removing the program that runs would pull it from under the user.
  std::string self = VARNU_TRY(platform::executablePath());
  if (self.starts_with(paths.folder + "/")) {
    return base::fail("close the installed client and run uninstall from the portable CLI");
  }
  VARNU_CHECK(managedDirectory(paths.folder, false));
  VARNU_CHECK(managedDirectory(paths.versions, false));
  installedRelease record = VARNU_TRY(readInstalledRelease(paths.record, spec.product));
  VARNU_CHECK(checkInstalledFile(paths.launcher, record.LauncherSHA));

  // Only folders whose names vouch for their content are ours to remove.
  std::vector<std::string> managed;
  platform::DirStream listing = VARNU_TRY(platform::DirStream::open(paths.versions));
  while (std::optional<platform::DirEntry> entry = VARNU_TRY(listing.next())) {
    if (entry->type != platform::EntryType::kDirectory) continue;
    size_t dash = entry->name.find('-');
    if (dash == std::string::npos || !validVersion(entry->name.substr(0, dash)) ||
        !base::isHexDigits(std::string_view(entry->name).substr(dash + 1), kDigestDigits,
                           base::HexCase::kLower)) {
      continue;
    }
    const std::string folder = paths.versions + "/" + entry->name;
    VARNU_CHECK(checkInstalledFile(folder + "/" + spec.application, entry->name.substr(dash + 1)));
    managed.push_back(folder);
  }
  VARNU_CHECK(ctx.check());

  VARNU_CHECK(removeInterruptedInstall(paths, spec));
  for (const std::string& folder : managed) {
    VARNU_CHECK(platform::removeIfPresent(folder + "/" + spec.application));
  }
  VARNU_CHECK(platform::removeIfPresent(paths.launcher));
  VARNU_CHECK(platform::removeIfPresent(paths.record));
  // Folders that still hold something of someone else's stay.
  for (const std::string& folder : managed) (void)platform::removeDir(folder);
  (void)platform::removeDir(paths.versions);
  (void)platform::removeDir(paths.folder);
  return {};
}

}  // namespace varnu::release
