// The part of RootDir that is the same on every system: names split into a
// folder and a last element, and the wording of errors. Each system opens
// beneath the root in its own way (file_calls.h).
#include "platform/root_dir.h"

#include <cerrno>

#include "base/quote.h"
#include "platform/file_calls.h"

namespace varnu::platform {

namespace {

base::Error opError(std::string_view op, std::string_view name, int errnum) {
  base::Error error = base::errnoError(std::string(op) + " " + base::quote(name), errnum);
  // A name that leaves the root (through a link or "..") is refused as
  // EXDEV; callers turn that into their own clear message.
  if (errnum == EXDEV) return base::Error(error.message(), base::ErrorKind::kOutsideRoot);
  return error;
}

}  // namespace

base::Result<RootDir> RootDir::open(const std::string& path) {
  int fd = -1;
  if (int err = sys::openRoot(path, fd)) return base::fail(opError("open", path, err));
  return RootDir(UniqueFd(fd));
}

base::Result<UniqueFd> RootDir::open(std::string_view name, OpenMode how, FileMode mode,
                                     unsigned resolve) const {
  int fd = -1;
  // The sys calls return 0 or an error number and hand the descriptor back through fd, which is
  // wrapped at once on success so that it has one owner.
  if (int err = sys::openBeneath(fd_.get(), name, how, mode, resolve, fd)) {
    return base::fail(opError("open", name, err));
  }
  return UniqueFd(fd);
}

base::Result<RootDir> RootDir::openFolder(std::string_view name) const {
  int fd = -1;
  // The folder is opened with kNoSymlinks, so a link on the way fails here instead of becoming the
  // new root.
  if (int err = sys::openBeneath(fd_.get(), name, OpenMode::kReadFolder, 0, kNoSymlinks, fd)) {
    return base::fail(opError("open", name, err));
  }
  return RootDir(UniqueFd(fd));
}

// Resolves against the folder passed in, not against fd_; that it lies beneath this root is the
// caller's part of the bargain.
base::Result<OpenedFile> RootDir::openIn(int folder, std::string_view leaf, OpenMode how,
                                         unsigned resolve) const {
  // One entry of the folder: nothing to resolve but the name itself.
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.size() > sys::kMaxNameBytes ||
      leaf.find('/') != std::string_view::npos || leaf.find('\0') != std::string_view::npos) {
    return base::fail("invalid file name " + base::quote(leaf));
  }
  int fd = -1;
  if (int err = sys::openBeneath(folder, leaf, how, 0, resolve, fd)) {
    return base::fail(opError("open", leaf, err));
  }
  // Owned before the status query, so a failing query still closes the descriptor.
  UniqueFd file(fd);
  FileStatus st;
  if (int err = sys::statusOf(fd, st)) return base::fail(opError("fstat", leaf, err));
  return OpenedFile{std::move(file), st};
}

// Splits at the last slash: "src/a/b.py" gives the open folder "src/a" and "b.py", and a bare
// "b.py" gives the root itself as ".". Callers then act on the last element relative to that
// descriptor, so the folder part is resolved just once per call.
base::Result<std::pair<UniqueFd, std::string>> RootDir::parentOf(std::string_view name) const {
  size_t slash = name.rfind('/');
  std::string leaf(slash == std::string_view::npos ? name : name.substr(slash + 1));
  // A name ending in a slash has an empty last element and is refused here, as are "." and "..",
  // which name no entry of their parent that could be renamed or removed.
  if (leaf.empty() || leaf == "." || leaf == "..") {
    return base::fail("invalid project path " + base::quote(name));
  }
  std::string_view dir = slash == std::string_view::npos ? "." : name.substr(0, slash);
  // The only slash was the first character, as in "/b.py": an absolute name.
  if (dir.empty()) return base::fail("invalid project path " + base::quote(name));
  int fd = -1;
  if (int err = sys::openParentBeneath(fd_.get(), dir, fd)) {
    return base::fail(opError("open", dir, err));
  }
  return std::make_pair(UniqueFd(fd), leaf);
}

base::Result<FileStatus> RootDir::status(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  FileStatus st;
  // The error names the whole path the caller gave, though only the last element is looked up
  // here.
  if (int err = sys::statusAt(dir.get(), leaf, st)) {
    return base::fail(opError("lstat", name, err));
  }
  return st;
}

// Both parent folders are opened before anything changes, so a bad `to` fails with `from`
// untouched.
base::Status RootDir::rename(std::string_view from, std::string_view to) const {
  auto [fromDir, fromLeaf] = VARNU_TRY(parentOf(from));
  auto [toDir, toLeaf] = VARNU_TRY(parentOf(to));
  if (int err = sys::renameAt(fromDir.get(), fromLeaf, toDir.get(), toLeaf)) {
    // Built without opError, so EXDEV does not become kOutsideRoot here: a rename also gives it
    // when the two names lie on different file systems.
    return base::fail(
        base::errnoError("rename " + base::quote(from) + " " + base::quote(to), err));
  }
  return {};
}

base::Status RootDir::link(std::string_view from, std::string_view to) const {
  auto [fromDir, fromLeaf] = VARNU_TRY(parentOf(from));
  auto [toDir, toLeaf] = VARNU_TRY(parentOf(to));
  if (int err = sys::linkAt(fromDir.get(), fromLeaf, toDir.get(), toLeaf)) {
    // As in rename, EXDEV can mean two file systems, which a hard link cannot span, so it is not
    // reported as a way out of the root.
    return base::fail(
        base::errnoError("link " + base::quote(from) + " " + base::quote(to), err));
  }
  return {};
}

base::Status RootDir::remove(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  // The last argument says whether a folder is to be removed; removeDir passes true.
  if (int err = sys::removeAt(dir.get(), leaf, false)) {
    return base::fail(opError("remove", name, err));
  }
  return {};
}

base::Status RootDir::removeIfPresent(std::string_view name) const {
  base::Status removed = remove(name);
  // Only the kind is looked at, so a parent folder reported as kNotFound counts as already gone
  // too.
  if (!removed && !base::errorIs(removed.error(), base::ErrorKind::kNotFound)) return removed;
  return {};
}

base::Status RootDir::mkdir(std::string_view name, FileMode mode) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  if (int err = sys::makeFolderAt(dir.get(), leaf, mode)) {
    return base::fail(opError("mkdir", name, err));
  }
  return {};
}

base::Status RootDir::removeDir(std::string_view name) const {
  auto [dir, leaf] = VARNU_TRY(parentOf(name));
  if (int err = sys::removeAt(dir.get(), leaf, true)) {
    return base::fail(opError("remove", name, err));
  }
  return {};
}

// Opens the folder by its own name instead of going through parentOf, which would refuse the "."
// that stands for the root.
base::Status RootDir::syncDir(std::string_view name) const {
  int fd = -1;
  if (int err = sys::openBeneath(fd_.get(), name.empty() ? "." : name, OpenMode::kReadFolder, 0,
                                 kBeneath, fd)) {
    return base::fail(opError("open", name, err));
  }
  // Takes ownership before the flush, so that the descriptor is closed on either outcome.
  UniqueFd dir(fd);
  if (int err = sys::syncFolder(dir.get())) return base::fail(opError("sync", name, err));
  return {};
}

}  // namespace varnu::platform
