#include "release/layout.h"

#include "base/digest.h"
#include "base/random.h"
#include "platform/fd_io.h"
#include "platform/files.h"

namespace varnu::release {

std::string lockFileName(std::string_view product) {
  return ".varnu-" + std::string(product) + ".lock";
}

std::string versionFolderName(std::string_view version, std::string_view applicationSha) {
  return std::string(version) + "-" + std::string(applicationSha);
}

base::Status managedDirectory(const std::string& path, bool create) {
  if (create) VARNU_CHECK(platform::makeDirIfMissing(path, 0700));
  platform::FileStatus st = VARNU_TRY(platform::linkStatus(path));
  if (st.type != platform::EntryType::kDirectory) {
    return base::fail(path + " must be a managed directory");
  }
  return {};
}

base::Result<platform::UniqueFd> openInstallFile(const std::string& path) {
  platform::FileStatus st = VARNU_TRY(platform::linkStatus(path));
  if (st.type != platform::EntryType::kRegular) return base::fail(path + " must be a regular file");
  // A link put in its place since the look is refused, not followed.
  return platform::openFile(path, platform::OpenMode::kReadPlain);
}

base::Result<std::string> installedDigest(const std::string& path) {
  platform::UniqueFd file = VARNU_TRY(openInstallFile(path));
  return installedDigest(file.get());
}

base::Result<std::string> installedDigest(int fd) {
  // Hashed as it is read: the launcher does this before every start, and
  // holding the whole application in a growing buffer cost more than the
  // hashing itself (a page fault per new page, copies on every growth).
  base::Sha256 hash;
  char buf[65536];
  size_t total = 0;
  for (;;) {
    size_t got = VARNU_TRY(platform::readSome(fd, buf, sizeof buf));
    if (got == 0) break;
    total += got;
    if (total > kMaxExecutableBytes) return base::fail("installed executable exceeds the size limit");
    hash.update(std::string_view(buf, got));
  }
  return base::hexEncode(hash.finish());
}

std::string digestBytes(std::string_view bytes) { return base::sha256Hex(bytes); }

}  // namespace varnu::release
