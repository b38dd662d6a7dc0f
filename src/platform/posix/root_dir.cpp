#include "platform/root_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/quote.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

namespace {

base::Error opError(std::string_view op, std::string_view name, int errnum) {
  base::Error error = base::errnoError(std::string(op) + " " + base::quote(name), errnum);
  // RESOLVE_BENEATH reports a path that leaves the root (through a link or
  // "..") as EXDEV; callers turn that into their own clear message.
  if (errnum == EXDEV) return base::Error(error.message(), base::ErrorKind::kOutsideRoot);
  return error;
}

int openBeneath(int dirfd, const char* path, int flags, mode_t mode, unsigned resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  if (resolve & RootDir::kNoSymlinks) how.resolve |= RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    return -1;
  }
}

int openBeneath(int dirfd, std::string_view name, int flags, mode_t mode, unsigned resolve) {
  return openBeneath(dirfd, std::string(name).c_str(), flags, mode, resolve);
}

}  // namespace

base::Result<RootDir> RootDir::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(opError("open", path, errno));
  return RootDir(UniqueFd(fd));
}

base::Result<UniqueFd> RootDir::open(std::string_view name, OpenMode how, FileMode mode,
                                     unsigned resolve) const {
  int fd = openBeneath(fd_.get(), name, openFlags(how), mode, resolve);
  if (fd < 0) return base::fail(opError("open", name, errno));
  return UniqueFd(fd);
}

base::Result<RootDir> RootDir::openFolder(std::string_view name) const {
  int fd = openBeneath(fd_.get(), name, O_PATH | O_DIRECTORY, 0, kNoSymlinks);
  if (fd < 0) return base::fail(opError("open", name, errno));
  return RootDir(UniqueFd(fd));
}

base::Result<OpenedFile> RootDir::openIn(int folder, std::string_view leaf, OpenMode how,
                                         unsigned resolve) const {
  // One entry of the folder: nothing to resolve but the name itself, and no
  // allocation for the terminated copy.
  char name[NAME_MAX + 1];
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.size() > NAME_MAX ||
      leaf.find('/') != std::string_view::npos || leaf.find('\0') != std::string_view::npos) {
    return base::fail("invalid file name " + base::quote(leaf));
  }
  leaf.copy(name, leaf.size());
  name[leaf.size()] = '\0';
  int fd = openBeneath(folder, name, openFlags(how), 0, resolve);
  if (fd < 0) return base::fail(opError("open", leaf, errno));
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::fail(opError("fstat", leaf, errno));
  return OpenedFile{std::move(file), statusOf(st)};
}

base::Result<std::pair<UniqueFd, std::string>> RootDir::parentOf(std::string_view name) const {
  size_t slash = name.rfind('/');
  std::string leaf(slash == std::string_view::npos ? name : name.substr(slash + 1));
  if (leaf.empty() || leaf == "." || leaf == "..") {
    return base::fail("invalid project path " + base::quote(name));
  }
  std::string_view dir = slash == std::string_view::npos ? "." : name.substr(0, slash);
  if (dir.empty()) return base::fail("invalid project path " + base::quote(name));
  int fd = openBeneath(fd_.get(), dir, O_PATH | O_DIRECTORY, 0, kBeneath);
  if (fd < 0) return base::fail(opError("open", dir, errno));
  return std::make_pair(UniqueFd(fd), leaf);
}

base::Result<FileStatus> RootDir::status(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  struct stat st {};
  if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::fail(opError("lstat", name, errno));
  }
  return statusOf(st);
}

base::Status RootDir::rename(std::string_view from, std::string_view to) const {
  auto [fromDir, fromLeaf] = VARNU_TRY(parentOf(from));
  auto [toDir, toLeaf] = VARNU_TRY(parentOf(to));
  if (::renameat(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str()) != 0) {
    return base::fail(
        base::errnoError("rename " + base::quote(from) + " " + base::quote(to), errno));
  }
  return {};
}

base::Status RootDir::link(std::string_view from, std::string_view to) const {
  auto [fromDir, fromLeaf] = VARNU_TRY(parentOf(from));
  auto [toDir, toLeaf] = VARNU_TRY(parentOf(to));
  if (::linkat(fromDir.get(), fromLeaf.c_str(), toDir.get(), toLeaf.c_str(), 0) != 0) {
    return base::fail(
        base::errnoError("link " + base::quote(from) + " " + base::quote(to), errno));
  }
  return {};
}

base::Status RootDir::remove(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) {
    return base::fail(opError("remove", name, errno));
  }
  return {};
}

base::Status RootDir::removeIfPresent(std::string_view name) const {
  base::Status removed = remove(name);
  if (!removed && !base::errorIs(removed.error(), base::ErrorKind::kNotFound)) return removed;
  return {};
}

base::Status RootDir::mkdir(std::string_view name, FileMode mode) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  if (::mkdirat(dir.get(), leaf.c_str(), mode) != 0) {
    return base::fail(opError("mkdir", name, errno));
  }
  return {};
}

base::Status RootDir::removeDir(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  if (::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) != 0) {
    return base::fail(opError("remove", name, errno));
  }
  return {};
}

base::Status RootDir::syncDir(std::string_view name) const {
  int fd = openBeneath(fd_.get(), name.empty() ? "." : name, O_RDONLY | O_DIRECTORY, 0,
                       kBeneath);
  if (fd < 0) return base::fail(opError("open", name, errno));
  UniqueFd dir(fd);
  if (::fsync(dir.get()) != 0) return base::fail(opError("sync", name, errno));
  return {};
}

base::Result<std::string> RootDir::canonicalPath() const {
  std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return base::fail(base::errnoError("resolve project root", errno));
  buf[n] = '\0';
  char* real = ::realpath(buf, nullptr);
  if (!real) return base::fail(base::errnoError("resolve project root", errno));
  std::string out(real);
  std::free(real);
  return out;
}

}  // namespace varnu::platform
