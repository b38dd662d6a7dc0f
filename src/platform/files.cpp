// The part of files.h that is the same on every system: temporary names,
// the steps of a durable write, and the wording of errors around the calls
// of file_calls.h.
#include "platform/files.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "base/random.h"
#include "base/writer.h"
#include "platform/fd_io.h"
#include "platform/file_calls.h"

namespace varnu::platform {

namespace {

base::Unexpected failOn(std::string_view op, const std::string& path, int err) {
  return base::fail(base::errnoError(std::string(op) + " " + base::quote(path), err));
}

base::Unexpected failOnPair(std::string_view op, const std::string& from, const std::string& to,
                            int err) {
  return base::fail(
      base::errnoError(std::string(op) + " " + base::quote(from) + " " + base::quote(to), err));
}

// The random string of a temporary name: 16 lower-case hexadecimal digits.
constexpr size_t kRandomBytes = 8;
// Each byte gives two digits. createUniqueName writes this many and madeFromPattern requires
// exactly this many, so names made before a change of the size would no longer be recognised.
constexpr size_t kRandomDigits = 2 * kRandomBytes;

// The parts of `pattern` before and after its random string (its last "*",
// or its end).
std::pair<std::string_view, std::string_view> splitPattern(std::string_view pattern) {
  // "terminal-*.json" splits into "terminal-" and ".json"; in "a*b*" the first star stays a
  // literal part of the prefix. Both parts are views into `pattern`, which must outlive them.
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return {pattern, {}};
  return {pattern.substr(0, star), pattern.substr(star + 1)};
}

// Tries names made from `pattern` in `dir` until `make` creates one; `make`
// returns 0 or the error number of its failure, and only a name that exists
// already is tried again.
template <class Make>
base::Result<std::string> createUniqueName(const std::string& dir, std::string_view pattern,
                                           std::string_view what, Make make) {
  auto [prefix, suffix] = splitPattern(pattern);
  // An empty `dir` stands for the current folder, so its paths begin with "./".
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  const std::string failure = "create temporary " + std::string(what) + " in " + base::quote(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string random = base::hexEncode(VARNU_TRY(base::secureRandomBytes(kRandomBytes)));
    std::string path = base;
    path.append(prefix).append(random).append(suffix);
    int err = make(path);
    if (err == 0) return path;
    // Only a taken name can be cured by another random string. Any other failure, such as a
    // missing folder, would come back on every attempt, so it ends the loop at once.
    if (err != EEXIST) return base::fail(base::errnoError(failure, err));
  }
  return base::fail(failure + ": too many name collisions");
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::move(other.path_)) {
  // A moved-from string may still hold its text. Without the clear, the destructor of `other`
  // could remove the file that now belongs here.
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed and its name removed before the new one is taken over. The
    // self-assignment test above keeps this from deleting the very file being assigned.
    reset();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { reset(); }

void TempFile::reset() {
  // The descriptor goes first because some systems refuse to remove the name of an open file. An
  // empty path means there is no name to remove, as after release() or a move. A failed removal is
  // dropped, since the destructor has no way to report it.
  file_.reset();
  if (!path_.empty()) (void)sys::removeName(path_);
  path_.clear();
}

base::Status TempFile::sync() const {
  if (int err = sys::syncFile(file_.get())) return failOn("sync", path_, err);
  return {};
}

base::Status TempFile::close() { return closeFile(file_, path_); }

base::Result<TempFile> createTempFile(const std::string& dir, std::string_view pattern) {
  int fd = -1;
  // The lambda stores the descriptor of the successful attempt in `fd`, which is read only after
  // createUniqueName has returned a path.
  std::string path = VARNU_TRY(createUniqueName(
      dir, pattern, "file", [&fd](const std::string& p) { return sys::createExclusive(p, fd); }));
  return TempFile(fd, std::move(path));
}

bool madeFromPattern(std::string_view name, std::string_view pattern) {
  auto [prefix, suffix] = splitPattern(pattern);
  // The exact length is tested first, so prefix and suffix cannot overlap and the middle is
  // exactly the random part. For "terminal-*.json" a name must have 9 + 16 + 5 = 30 bytes.
  if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return base::isHexDigits(name.substr(prefix.size(), kRandomDigits), kRandomDigits,
                           base::HexCase::kLower);
}

base::Status closeFile(UniqueFd& file, const std::string& name) {
  // An empty descriptor counts as success, so closing twice does no harm.
  if (!file.valid()) return {};
  // The descriptor is gone after close even when it reports an error.
  if (int err = sys::closeFd(file.release())) return failOn("close", name, err);
  return {};
}

base::Status writeSyncClose(UniqueFd file, const std::string& name, std::string_view bytes,
                            const WriteOptions& options) {
  auto before = [&](WriteStep step) -> base::Status {
    return options.beforeStep ? options.beforeStep(step) : base::Status{};
  };
  // `written` carries the first failure through the steps: each later one runs only while it is
  // still a success, so nothing is flushed after a failed write or mode change.
  base::Status written = before(WriteStep::kWrite);
  if (written) written = base::writeAll(file.get(), bytes);
  if (written && options.mode) {
    // The mask keeps the nine permission bits and the set-user-ID, set-group-ID and sticky bits.
    // The mode is set before the flush, so the flush comes after the last change to the file.
    if (int err = sys::setFileMode(file.get(), *options.mode & 07777)) {
      written = failOn("chmod", name, err);
    }
  }
  if (written && options.sync) written = before(WriteStep::kSync);
  if (written && options.sync) {
    if (int err = sys::syncFile(file.get())) written = failOn("sync", name, err);
  }
  std::vector<base::Error> errors;
  if (!written) errors.push_back(std::move(written).error());
  // The hook runs even after a failed write, and its own failure is only recorded, so closeFile
  // below is reached on every path. Up to three errors can gather here, in the order they
  // happened.
  if (auto hook = before(WriteStep::kClose); !hook) errors.push_back(std::move(hook).error());
  if (auto closed = closeFile(file, name); !closed) errors.push_back(std::move(closed).error());
  if (!errors.empty()) return base::fail(base::Error::join(std::move(errors)));
  return {};
}

base::Status makeDirs(const std::string& path, FileMode mode) {
  // A failed status of any kind leads on to the creation below, whose error is then the one
  // reported.
  if (auto st = pathStatus(path)) {
    if (st->type == EntryType::kDirectory) return {};
    return base::fail("mkdir " + base::quote(path) + ": not a directory");
  }
  // Parents first: everything before the last separator that is not trailing.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // "/a/b/" is trimmed to "/a/b", whose parent is "/a". There the only slash is at 0 and the
  // recursion stops, so the root itself is never asked for.
  if (size_t slash = trimmed.rfind('/'); slash != std::string::npos && slash > 0) {
    VARNU_CHECK(makeDirs(trimmed.substr(0, slash), mode));
  }
  if (int err = sys::makeFolder(trimmed, mode)) {
    // Someone else may have made it meanwhile.
    if (err == EEXIST) {
      // Only a folder is accepted here; another kind of entry that took the name still gives the
      // EEXIST error.
      if (auto st = pathStatus(trimmed); st && st->type == EntryType::kDirectory) return {};
    }
    return failOn("mkdir", path, err);
  }
  return {};
}

base::Status makeDir(const std::string& path, FileMode mode) {
  if (int err = sys::makeFolder(path, mode)) return failOn("mkdir", path, err);
  return {};
}

base::Status makeDirIfMissing(const std::string& path, FileMode mode) {
  if (int err = sys::makeFolder(path, mode); err != 0 && err != EEXIST) {
    return failOn("mkdir", path, err);
  }
  return {};
}

base::Result<std::string> createTempDir(const std::string& dir, std::string_view pattern) {
  return createUniqueName(dir, pattern, "folder",
                          [](const std::string& p) { return sys::makeFolder(p, 0700); });
}

base::Status removeDir(const std::string& path) {
  if (int err = sys::removeFolder(path)) return failOn("remove", path, err);
  return {};
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (int err = sys::renamePath(from, to)) return failOnPair("rename", from, to, err);
  return {};
}

base::Status publishByLink(const std::string& from, const std::string& to) {
  if (int err = sys::linkPath(from, to)) return failOnPair("link", from, to, err);
  // The link exists by now, so an error from the flush does not mean that `to` is absent.
  return fsyncDir(folderOf(to));
}

base::Result<std::string> readFile(const std::string& path) {
  UniqueFd file = VARNU_TRY(openFile(path, OpenMode::kRead));
  std::string out;
  char buf[16384];
  for (;;) {
    size_t got = 0;
    if (int err = sys::readBytes(file.get(), buf, sizeof buf, got)) return failOn("read", path, err);
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Status removeFile(const std::string& path) {
  if (int err = sys::removeName(path)) return failOn("remove", path, err);
  return {};
}

base::Status removeIfPresent(const std::string& path) {
  base::Status removed = removeFile(path);
  // Only the missing file is forgiven; other failures, such as a denied permission, reach the
  // caller.
  if (!removed && !base::errorIs(removed.error(), base::ErrorKind::kNotFound)) return removed;
  return {};
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/name" would give an empty string instead of the root. A trailing slash is
  // not trimmed: "a/b/" gives "a/b", not "a".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace varnu::platform
