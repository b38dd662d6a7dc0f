// The POSIX calls of the tree walks (file_calls.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_calls.h"

namespace varnu::platform::sys {

// Appends to `names` without clearing it, in the order the file system gives. After an error, the
// names read so far remain there.
int listNamesAt(int dir, std::vector<std::string>& names) {
  // A duplicate is listed: `dir` stays open and keeps its position.
  int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return errno;
  DIR* stream = ::fdopendir(listFd);
  if (!stream) {
    // Saved first, since close may change errno. A failed fdopendir leaves `listFd` ours to close;
    // after success, closedir closes it.
    int err = errno;
    ::close(listFd);
    return err;
  }
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared again before each call because storing a name may have set it.
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(stream);
  return err;
}

// A symlink in place of the folder makes this fail, so a walk does not step through it. Opened for
// reading, so that listNamesAt can list it.
int openFolderAt(int dir, const std::string& name, int& fd) {
  fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

// Creating insists on a new name: O_EXCL gives EEXIST for anything already there, even a dangling
// symlink. The umask trims `mode` here, but not in setModeAt.
int openFileAt(int dir, const std::string& name, bool create, FileMode mode, int& fd) {
  fd = create ? ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode)
              : ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

int setModeAt(int dir, const std::string& name, FileMode mode) {
  return ::fchmodat(dir, name.c_str(), mode, 0) != 0 ? errno : 0;
}

int readLinkAt(int dir, const std::string& name, size_t size, std::string& target,
               bool& folder) {
  folder = false;  // a POSIX link has no kind of its own
  // The spare byte shows a link longer than expected: for a `size` of 10 the buffer holds 11, so a
  // result of 11 bytes means the target outgrew `size`.
  target.assign(size + 1, '\0');
  ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0) return errno;
  target.resize(static_cast<size_t>(n));
  return 0;
}

int makeLinkAt(const std::string& target, int dir, const std::string& name, bool) {
  return ::symlinkat(target.c_str(), dir, name.c_str()) != 0 ? errno : 0;
}

int setModePath(const std::string& path, FileMode mode) {
  return ::chmod(path.c_str(), mode) != 0 ? errno : 0;
}

int openFolderPath(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? errno : 0;
}

// An empty TMPDIR counts as unset.
std::string temporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

}  // namespace varnu::platform::sys
