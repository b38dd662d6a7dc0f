#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/quote.h"
#include "base/random.h"

namespace varnu::platform {

TempFile::TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { reset(); }

void TempFile::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

base::Status TempFile::sync() const {
  if (::fsync(fd_) != 0) return base::fail(base::errnoError("sync " + base::quote(path_), errno));
  return {};
}

base::Status TempFile::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close even when it reports an error.
  if (::close(fd) != 0 && errno != EINTR) {
    return base::fail(base::errnoError("close " + base::quote(path_), errno));
  }
  return {};
}

base::Result<TempFile> createTempFile(const std::string& dir, std::string_view pattern) {
  std::string prefix(pattern), suffix;
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = std::string(pattern.substr(0, star));
    suffix = std::string(pattern.substr(star + 1));
  }
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string random = base::hexEncode(VARNU_TRY(base::secureRandomBytes(8)));
    std::string path = base + prefix + random + suffix;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(fd, std::move(path));
    if (errno != EEXIST) {
      return base::fail(base::errnoError("create temporary file in " + base::quote(dir), errno));
    }
  }
  return base::fail("create temporary file in " + base::quote(dir) + ": too many name collisions");
}

base::Status makeDirs(const std::string& path, mode_t mode) {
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

base::Status fsyncDir(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(path), errno));
  int rc = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return base::fail(base::errnoError("sync " + base::quote(path), saved));
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::fail(
        base::errnoError("rename " + base::quote(from) + " " + base::quote(to), errno));
  }
  return {};
}

base::Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail(base::errnoError("open " + base::quote(path), errno));
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return base::fail(base::errnoError("read " + base::quote(path), saved));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return base::fail(base::errnoError("remove " + base::quote(path), errno));
  }
  return {};
}

}  // namespace varnu::platform
