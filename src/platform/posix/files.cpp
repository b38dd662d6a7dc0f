// The POSIX half of files.h and the path calls of file_calls.h.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstdio>

#include "base/clean_path.h"
#include "base/quote.h"
#include "base/writer.h"
#include "platform/file_calls.h"
#include "platform/posix/file_kinds.h"
#include "platform/posix/files.h"

namespace varnu::platform {

namespace sys {

// EINTR counts as success and close is not repeated: the number may by then belong to a file
// another thread opened.
int closeFd(int fd) {
  // The descriptor is gone after close even when it reports an error.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int syncFile(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

int setFileMode(int fd, FileMode mode) { return ::fchmod(fd, mode) != 0 ? errno : 0; }

// O_EXCL makes an existing name fail with EEXIST, even a dangling symlink, so success means that
// this call created the file.
int createExclusive(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd < 0 ? errno : 0;
}

int makeFolder(const std::string& path, FileMode mode) {
  return ::mkdir(path.c_str(), mode) != 0 ? errno : 0;
}

int removeFolder(const std::string& path) { return ::rmdir(path.c_str()) != 0 ? errno : 0; }

int removeName(const std::string& path) { return ::unlink(path.c_str()) != 0 ? errno : 0; }

// An existing file at `to` is replaced in one step, whereas linkPath fails with EEXIST and leaves
// it alone.
int renamePath(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

int linkPath(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

}  // namespace sys

base::Result<UniqueFd> openWithFlags(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(path), errno));
  return UniqueFd(fd);
}

base::Result<UniqueFd> openFile(const std::string& path, OpenMode how, FileMode mode) {
  return openWithFlags(path, posix::openFlags(how), mode);
}

// O_APPEND puts each write at the file's current end, also when another process has extended it.
// The status of the close is returned, so an error reported only then still reaches the caller.
base::Status appendToFile(const std::string& path, std::string_view bytes) {
  UniqueFd file = VARNU_TRY(openWithFlags(path, O_WRONLY | O_APPEND | O_CREAT, 0600));
  VARNU_CHECK(base::writeAll(file.get(), bytes));
  return closeFile(file, path);
}

// Follows every symlink, so the whole path must exist; absolutePath works on the text alone and
// also takes a path that does not exist yet.
base::Result<std::string> resolvePath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    return base::fail(base::errnoError("resolve " + base::quote(path), errno));
  }
  return std::string(buf);
}

base::Result<std::string> executablePath() { return resolvePath("/proc/self/exe"); }

// Syncing a file does not by itself make its name durable; after a create or rename the folder
// holding the entry needs its own fsync.
base::Status fsyncDir(const std::string& path) {
  UniqueFd dir = VARNU_TRY(openFile(path, OpenMode::kReadFolder));
  if (::fsync(dir.get()) != 0) {
    return base::fail(base::errnoError("sync " + base::quote(path), errno));
  }
  return {};
}

base::Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) return base::cleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return base::fail(base::errnoError("getcwd", errno));
    // ERANGE means the buffer is too small: 4096 bytes become 8192, and so on until the folder's
    // path fits.
    cwd.resize(cwd.size() * 2);
  }
  // Cut at the terminating NUL; otherwise the padding would stay between the folder and `path`.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return base::cleanPath(cwd + "/" + path);
}

// Follows a symlink to its target, so a dangling one is an error; linkStatus describes the link
// itself.
base::Result<FileStatus> pathStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::fail(base::errnoError("stat " + base::quote(path), errno));
  }
  return posix::statusOf(st);
}

base::Result<FileStatus> linkStatus(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return base::fail(base::errnoError("stat " + base::quote(path), errno));
  }
  return posix::statusOf(st);
}

}  // namespace varnu::platform
