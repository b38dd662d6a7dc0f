#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/quote.h"
#include "base/random.h"
#include "platform/fd.h"

namespace varnu::platform {

namespace {

base::Unexpected failErrno(std::string_view what, const std::string& path, int err) {
  return base::fail(base::errnoError(std::string(what) + " " + base::quote(path), err));
}

// The names in the open folder `dir` (a duplicate is listed, `dir` stays open).
base::Result<std::vector<std::string>> listNames(int dir, const std::string& path) {
  int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return failErrno("list", path, errno);
  DIR* stream = ::fdopendir(listFd);
  if (!stream) {
    int err = errno;
    ::close(listFd);
    return failErrno("list", path, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(stream);
  if (err != 0) return failErrno("list", path, err);
  return names;
}

base::Result<UniqueFd> openFolderAt(int dir, const std::string& name, const std::string& path) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failErrno("open", path, errno);
  return UniqueFd(fd);
}

base::Status removeBelow(int dir, const std::string& path) {
  for (const std::string& name : VARNU_TRY(listNames(dir, path))) {
    std::string child = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return failErrno("stat", child, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder without write or search bits cannot be emptied.
      ::fchmodat(dir, name.c_str(), 0700, 0);
      UniqueFd sub = VARNU_TRY(openFolderAt(dir, name, child));
      VARNU_CHECK(removeBelow(sub.get(), child));
      if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return failErrno("remove", child, errno);
      }
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return failErrno("remove", child, errno);
    }
  }
  return {};
}

base::Status copyFileAt(int from, int to, const std::string& name, const struct stat& st,
                        const std::string& path) {
  UniqueFd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return failErrno("open", path, errno);
  UniqueFd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        st.st_mode & 07777));
  if (!out.valid()) return failErrno("create", path, errno);
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(in.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failErrno("read", path, errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return failErrno("write", path, errno);
      done += w;
    }
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failErrno("chmod", path, errno);
  if (::close(out.release()) != 0) return failErrno("close", path, errno);
  return {};
}

base::Status copyBelow(int from, int to, const std::string& path) {
  for (const std::string& name : VARNU_TRY(listNames(from, path))) {
    std::string child = path + "/" + name;
    struct stat st {};
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failErrno("stat", child, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(to, name.c_str(), st.st_mode & 07777) != 0) {
        return failErrno("create", child, errno);
      }
      UniqueFd sub = VARNU_TRY(openFolderAt(from, name, child));
      UniqueFd subTo = VARNU_TRY(openFolderAt(to, name, child));
      VARNU_CHECK(copyBelow(sub.get(), subTo.get(), child));
    } else if (S_ISREG(st.st_mode)) {
      VARNU_CHECK(copyFileAt(from, to, name, st, child));
    } else if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
      if (n < 0) return failErrno("read link", child, errno);
      target.resize(static_cast<size_t>(n));
      if (::symlinkat(target.c_str(), to, name.c_str()) != 0) {
        return failErrno("create link", child, errno);
      }
    }
  }
  return {};
}

base::Status modesBelow(const base::Context& ctx, int dir, const std::string& path,
                        FileMode folderMode, const std::function<FileMode(FileMode)>& fileMode) {
  for (const std::string& name : VARNU_TRY(listNames(dir, path))) {
    VARNU_CHECK(ctx.check());
    std::string child = path + "/" + name;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failErrno("stat", child, errno);
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (::fchmodat(dir, name.c_str(), folderMode, 0) != 0) {
        return failErrno("chmod", child, errno);
      }
      UniqueFd sub = VARNU_TRY(openFolderAt(dir, name, child));
      VARNU_CHECK(modesBelow(ctx, sub.get(), child, folderMode, fileMode));
    } else if (::fchmodat(dir, name.c_str(), fileMode(st.st_mode & 07777), 0) != 0) {
      return failErrno("chmod", child, errno);
    }
  }
  return {};
}

base::Result<UniqueFd> openFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failErrno("open", path, errno);
  return UniqueFd(fd);
}

}  // namespace

base::Result<TempDir> TempDir::create(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  if (base.back() != '/') base += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path =
        base + std::string(prefix) + base::hexEncode(VARNU_TRY(base::secureRandomBytes(8)));
    if (::mkdir(path.c_str(), 0700) == 0) return TempDir(std::move(path));
    if (errno != EEXIST) return failErrno("create temporary folder", path, errno);
  }
  return base::fail("could not create a temporary folder in " + base::quote(base));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) (void)removeTree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)removeTree(path_);
}

base::Status removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failErrno("stat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    UniqueFd dir = VARNU_TRY(openFolder(path));
    VARNU_CHECK(removeBelow(dir.get(), path));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return failErrno("remove", path, errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failErrno("remove", path, errno);
  return {};
}

base::Status copyTree(const std::string& from, const std::string& to) {
  UniqueFd source = VARNU_TRY(openFolder(from));
  UniqueFd target = VARNU_TRY(openFolder(to));
  return copyBelow(source.get(), target.get(), to);
}

base::Status setTreeModes(const base::Context& ctx, const std::string& path,
                          FileMode folderMode, const std::function<FileMode(FileMode)>& fileMode) {
  VARNU_CHECK(ctx.check());
  UniqueFd dir = VARNU_TRY(openFolder(path));
  if (::fchmod(dir.get(), folderMode) != 0) return failErrno("chmod", path, errno);
  return modesBelow(ctx, dir.get(), path, folderMode, fileMode);
}

}  // namespace varnu::platform
