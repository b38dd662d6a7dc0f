// Opening beneath a root with openat2(2), and the *at calls on names in an
// open folder.
#include "platform/root_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/file_calls.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

namespace {

// Returns the descriptor, or -1 with errno set. The sys functions below turn that into an error
// number with the descriptor handed out separately.
int openBeneath(int dirfd, const char* path, int flags, mode_t mode, unsigned resolve) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // The kernel checks every step of the lookup, so an absolute path, or a ".." or symlink that
  // climbs above `dirfd`, fails with EXDEV. Magic links, such as those in /proc/self/fd, jump
  // without walking a path and are refused too.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Refuses a symlink in any component of the path, where O_NOFOLLOW looks at the last one only.
  if (resolve & RootDir::kNoSymlinks) how.resolve |= RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
    return -1;
  }
}

// `name` terminated for the kernel: on the stack when it fits (a scan opens
// thousands of names), so that most opens allocate nothing.
int openBeneath(int dirfd, std::string_view name, int flags, mode_t mode, unsigned resolve) {
  char buf[PATH_MAX];
  // Strictly less, to leave room for the terminator: with a PATH_MAX of 4096, a name of 4095 bytes
  // still fits and one of 4096 takes the allocating way.
  if (name.size() < sizeof buf) {
    name.copy(buf, name.size());
    buf[name.size()] = '\0';
    return openBeneath(dirfd, buf, flags, mode, resolve);
  }
  return openBeneath(dirfd, std::string(name).c_str(), flags, mode, resolve);
}

}  // namespace

namespace sys {

const size_t kMaxNameBytes = NAME_MAX;

// O_PATH gives a handle that only marks the place: it serves as the base of *at calls and needs no
// read permission on the folder, but cannot be listed or synced.
int openRoot(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int openBeneath(int dir, std::string_view name, OpenMode how, FileMode mode, unsigned resolve,
                int& fd) {
  fd = platform::openBeneath(dir, name, posix::openFlags(how), mode, resolve);
  return fd < 0 ? errno : 0;
}

int openParentBeneath(int dir, std::string_view name, int& fd) {
  fd = platform::openBeneath(dir, name, O_PATH | O_DIRECTORY, 0, RootDir::kBeneath);
  return fd < 0 ? errno : 0;
}

// Needs a descriptor opened for reading; one made with O_PATH, as by openParentBeneath, fails with
// EBADF.
int syncFolder(int fd) { return ::fsync(fd) != 0 ? errno : 0; }

int makeFolderAt(int dir, const std::string& name, FileMode mode) {
  return ::mkdirat(dir, name.c_str(), mode) != 0 ? errno : 0;
}

// The caller must know the kind: AT_REMOVEDIR takes only an empty folder, and without it a folder
// is refused. A symlink is removed itself, not its target.
int removeAt(int dir, const std::string& name, bool folder) {
  return ::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 ? errno : 0;
}

// Replaces an existing file at `to` in one step; across file systems it fails with EXDEV.
int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) != 0 ? errno : 0;
}

// Unlike renameAt, never replaces: an existing `to` gives EEXIST.
int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  return ::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0 ? errno : 0;
}

}  // namespace sys

// Asks the kernel where the open folder is now, so a rename since it was opened is seen.
base::Result<std::string> RootDir::canonicalPath() const {
  std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
  char buf[PATH_MAX];
  // readlink writes no terminator; one byte is kept back for it.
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
