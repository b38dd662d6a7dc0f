#include "release/layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "base/quote.h"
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
  if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail(base::errnoError("mkdir " + base::quote(path), errno));
  }
  struct stat st = VARNU_TRY(platform::lstatPath(path));
  if (!S_ISDIR(st.st_mode)) return base::fail(path + " must be a managed directory");
  return {};
}

base::Result<platform::UniqueFd> openInstallFile(const std::string& path) {
  struct stat st = VARNU_TRY(platform::lstatPath(path));
  if (!S_ISREG(st.st_mode)) return base::fail(path + " must be a regular file");
  // O_NOFOLLOW: a link put in its place since the look is refused, not followed.
  return platform::openFile(path, O_RDONLY | O_NOFOLLOW);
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

base::Result<std::string> readAtMost(int fd, size_t limit) {
  std::string bytes;
  char buf[65536];
  while (bytes.size() < limit) {
    size_t got = VARNU_TRY(platform::readSome(fd, buf, std::min(sizeof buf, limit - bytes.size())));
    if (got == 0) break;
    bytes.append(buf, got);
  }
  return bytes;
}

std::string digestBytes(std::string_view bytes) { return base::sha256Hex(bytes); }

bool validDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace varnu::release
