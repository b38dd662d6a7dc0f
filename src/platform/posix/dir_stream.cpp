#include "platform/dir_stream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

namespace {

DIR* listing(void* dir) { return static_cast<DIR*>(dir); }

EntryType typeOf(unsigned char dtype) {
  switch (dtype) {
    case DT_REG: return EntryType::kRegular;
    case DT_DIR: return EntryType::kDirectory;
    case DT_LNK: return EntryType::kSymlink;
    default: return EntryType::kOther;
  }
}

// The record getdents64(2) fills.
struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

}  // namespace

base::Status listFolder(int dir, std::vector<DirEntry>& out, Listing how) {
  // Large enough for most folders in one call.
  constexpr size_t kBufferSize = 32768;
  constexpr size_t kLargestRecord = sizeof(LinuxDirent64) + 256;
  constexpr int kQuickBatches = 16;
  // On the stack: a call owns its buffer, costs no allocation, and leaves
  // nothing behind on the thread.
  alignas(LinuxDirent64) char buffer[kBufferSize];
  int batches = 0;
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(base::errnoError("list folder", errno));
    }
    if (n == 0) return {};
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      EntryType type = typeOf(e->d_type);
      if (e->d_type == DT_UNKNOWN) {
        if (how == Listing::kQuick) continue;
        struct stat st {};
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = posix::entryTypeOfMode(st.st_mode);
      }
      out.push_back(DirEntry{std::string(name), type});
    }
    // The quick look does not pay a last call to learn that the folder
    // ended: a batch with room left for another record was the last on every
    // file system we know. Past a few batches a large folder is left to the
    // caller's other way.
    if (how == Listing::kQuick &&
        (static_cast<size_t>(n) + kLargestRecord <= sizeof buffer || ++batches == kQuickBatches)) {
      return {};
    }
  }
}

base::Result<DirStream> DirStream::open(const std::string& path) {
  std::string what = "list " + base::quote(path);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return base::fail(base::errnoError(what, errno));
  return DirStream(dir, std::move(what));
}

base::Result<DirStream> DirStream::adopt(UniqueFd dir, std::string what) {
  DIR* stream = ::fdopendir(dir.get());
  if (!stream) return base::fail(base::errnoError(what, errno));
  dir.release();  // the stream owns it now
  return DirStream(stream, std::move(what));
}

DirStream::DirStream(DirStream&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), what_(std::move(other.what_)) {}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    if (dir_) ::closedir(listing(dir_));
    dir_ = std::exchange(other.dir_, nullptr);
    what_ = std::move(other.what_);
  }
  return *this;
}

DirStream::~DirStream() {
  if (dir_) ::closedir(listing(dir_));
}

base::Result<std::optional<DirEntry>> DirStream::next() {
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(listing(dir_));
    if (!e) {
      if (errno != 0) return base::fail(base::errnoError(what_, errno));
      return std::optional<DirEntry>();
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    EntryType type = typeOf(e->d_type);
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing(dir_)), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = posix::entryTypeOfMode(st.st_mode);
    }
    return std::optional<DirEntry>(DirEntry{std::string(name), type});
  }
}

}  // namespace varnu::platform
