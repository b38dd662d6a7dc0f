#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/clean_path.h"
#include "base/quote.h"
#include "base/random.h"
#include "base/writer.h"
#include "platform/posix/file_kinds.h"
#include "platform/posix/files.h"

namespace varnu::platform {

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    reset();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { reset(); }

void TempFile::reset() {
  file_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

base::Status TempFile::sync() const {
  if (::fsync(file_.get()) != 0) {
    return base::fail(base::errnoError("sync " + base::quote(path_), errno));
  }
  return {};
}

base::Status TempFile::close() { return closeFile(file_, path_); }

namespace {

// The random string of a temporary name: 16 lower-case hexadecimal digits.
constexpr size_t kRandomBytes = 8;
constexpr size_t kRandomDigits = 2 * kRandomBytes;

// The parts of `pattern` before and after its random string (its last "*",
// or its end).
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return {pattern, {}};
  return {pattern.substr(0, star), pattern.substr(star + 1)};
}

// Tries names made from `pattern` in `dir` until `make` creates one; `make`
// reports failure through errno, and only a name that exists already is
// tried again.
template <class Make>
base::Result<std::string> createUniqueName(const std::string& dir, std::string_view pattern,
                                           std::string_view what, Make make) {
  auto [prefix, suffix] = splitPattern(pattern);
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  const std::string failure = "create temporary " + std::string(what) + " in " + base::quote(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string random = base::hexEncode(VARNU_TRY(base::secureRandomBytes(kRandomBytes)));
    std::string path = base;
    path.append(prefix).append(random).append(suffix);
    if (make(path)) return path;
    if (errno != EEXIST) return base::fail(base::errnoError(failure, errno));
  }
  return base::fail(failure + ": too many name collisions");
}

}  // namespace

base::Result<TempFile> createTempFile(const std::string& dir, std::string_view pattern) {
  int fd = -1;
  std::string path = VARNU_TRY(createUniqueName(dir, pattern, "file", [&fd](const std::string& p) {
    fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0;
  }));
  return TempFile(fd, std::move(path));
}

bool madeFromPattern(std::string_view name, std::string_view pattern) {
  auto [prefix, suffix] = splitPattern(pattern);
  if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return base::isHexDigits(name.substr(prefix.size(), kRandomDigits), kRandomDigits,
                           base::HexCase::kLower);
}

base::Status closeFile(UniqueFd& file, const std::string& name) {
  if (!file.valid()) return {};
  // The descriptor is gone after close even when it reports an error.
  if (::close(file.release()) != 0 && errno != EINTR) {
    return base::fail(base::errnoError("close " + base::quote(name), errno));
  }
  return {};
}

base::Status writeSyncClose(UniqueFd file, const std::string& name, std::string_view bytes,
                            const WriteOptions& options) {
  auto before = [&](WriteStep step) -> base::Status {
    return options.beforeStep ? options.beforeStep(step) : base::Status{};
  };
  base::Status written = before(WriteStep::kWrite);
  if (written) written = base::writeAll(file.get(), bytes);
  if (written && options.mode && ::fchmod(file.get(), *options.mode & 07777) != 0) {
    written = base::fail(base::errnoError("chmod " + base::quote(name), errno));
  }
  if (written && options.sync) written = before(WriteStep::kSync);
  if (written && options.sync && ::fsync(file.get()) != 0) {
    written = base::fail(base::errnoError("sync " + base::quote(name), errno));
  }
  std::vector<base::Error> errors;
  if (!written) errors.push_back(std::move(written).error());
  if (auto hook = before(WriteStep::kClose); !hook) errors.push_back(std::move(hook).error());
  if (auto closed = closeFile(file, name); !closed) errors.push_back(std::move(closed).error());
  if (!errors.empty()) return base::fail(base::Error::join(std::move(errors)));
  return {};
}

base::Result<UniqueFd> openWithFlags(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(path), errno));
  return UniqueFd(fd);
}

base::Result<UniqueFd> openFile(const std::string& path, OpenMode how, FileMode mode) {
  return openWithFlags(path, openFlags(how), mode);
}

base::Status appendToFile(const std::string& path, std::string_view bytes) {
  UniqueFd file = VARNU_TRY(openWithFlags(path, O_WRONLY | O_APPEND | O_CREAT, 0600));
  VARNU_CHECK(base::writeAll(file.get(), bytes));
  return closeFile(file, path);
}

base::Status makeDirs(const std::string& path, FileMode mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::fail("mkdir " + base::quote(path) + ": not a directory");
  }
  // Parents first: everything before the last separator that is not trailing.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (size_t slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
    VARNU_CHECK(makeDirs(trimmed.substr(0, slash), mode));
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int saved = errno;
    // Someone else may have made it meanwhile.
    if (saved == EEXIST && ::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::fail(base::errnoError("mkdir " + base::quote(path), saved));
  }
  return {};
}

base::Status makeDir(const std::string& path, FileMode mode) {
  if (::mkdir(path.c_str(), mode) != 0) {
    return base::fail(base::errnoError("mkdir " + base::quote(path), errno));
  }
  return {};
}

base::Status makeDirIfMissing(const std::string& path, FileMode mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    return base::fail(base::errnoError("mkdir " + base::quote(path), errno));
  }
  return {};
}

base::Result<std::string> createTempDir(const std::string& dir, std::string_view pattern) {
  return createUniqueName(dir, pattern, "folder",
                          [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; });
}

base::Status removeDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) {
    return base::fail(base::errnoError("remove " + base::quote(path), errno));
  }
  return {};
}

base::Result<std::string> resolvePath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    return base::fail(base::errnoError("resolve " + base::quote(path), errno));
  }
  return std::string(buf);
}

base::Result<std::string> executablePath() { return resolvePath("/proc/self/exe"); }

base::Status fsyncDir(const std::string& path) {
  UniqueFd dir = VARNU_TRY(openFile(path, OpenMode::kReadFolder));
  if (::fsync(dir.get()) != 0) {
    return base::fail(base::errnoError("sync " + base::quote(path), errno));
  }
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::fail(
        base::errnoError("rename " + base::quote(from) + " " + base::quote(to), errno));
  }
  return {};
}

base::Status publishByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) {
    return base::fail(
        base::errnoError("link " + base::quote(from) + " " + base::quote(to), errno));
  }
  return fsyncDir(folderOf(to));
}

base::Result<std::string> absolutePath(const std::string& path) {
  if (path.starts_with('/')) return base::cleanPath(path);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return base::fail(base::errnoError("getcwd", errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return base::cleanPath(cwd + "/" + path);
}

base::Result<std::string> readFile(const std::string& path) {
  UniqueFd file = VARNU_TRY(openWithFlags(path, O_RDONLY));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errnoError("read " + base::quote(path), errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return base::fail(base::errnoError("remove " + base::quote(path), errno));
  }
  return {};
}

base::Status removeIfPresent(const std::string& path) {
  base::Status removed = removeFile(path);
  if (!removed && !base::errorIs(removed.error(), base::ErrorKind::kNotFound)) return removed;
  return {};
}

base::Result<FileStatus> pathStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return base::fail(base::errnoError("stat " + base::quote(path), errno));
  }
  return statusOf(st);
}

base::Result<FileStatus> linkStatus(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return base::fail(base::errnoError("stat " + base::quote(path), errno));
  }
  return statusOf(st);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace varnu::platform
