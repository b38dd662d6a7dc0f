// The walks of tree.h, the same on every system: what is visited in which
// order, and the wording of errors around the calls of file_calls.h.
#include "platform/tree.h"

#include <cerrno>
#include <vector>

#include "base/quote.h"
#include "base/random.h"
#include "os/descriptor_io.h"
#include "platform/fd.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace varnu::platform {

namespace {

base::Unexpected failErrno(std::string_view what, const std::string& path, int err) {
  return base::fail(base::errnoError(std::string(what) + " " + base::quote(path), err));
}

// The names in the open folder `dir` (which stays open).
base::Result<std::vector<std::string>> listNames(int dir, const std::string& path) {
  std::vector<std::string> names;
  // The whole list is gathered before a caller handles the first name, so entries removed during a
  // walk do not disturb the listing.
  if (int err = sys::listNamesAt(dir, names)) return failErrno("list", path, err);
  return names;
}

// Opens by `name` relative to `dir`; `path` serves only the error message, here and in the other
// helpers that take both.
base::Result<UniqueFd> openFolderAt(int dir, const std::string& name, const std::string& path) {
  int fd = -1;
  if (int err = sys::openFolderAt(dir, name, fd)) return failErrno("open", path, err);
  return UniqueFd(fd);
}

// Empties the open folder depth first: a subfolder must be empty before it can be removed. One
// descriptor stays open for each level of the recursion. The folder itself is left for the caller
// to remove.
base::Status removeBelow(int dir, const std::string& path) {
  for (const std::string& name : VARNU_TRY(listNames(dir, path))) {
    std::string child = path + "/" + name;
    FileStatus st;
    if (int err = sys::statusAt(dir, name, st)) {
      // The entry vanished after the listing, which is the result wanted anyway; the removals
      // below accept ENOENT for the same reason.
      if (err == ENOENT) continue;
      return failErrno("stat", child, err);
    }
    if (st.type == EntryType::kDirectory) {
      // A folder without write or search bits cannot be emptied.
      (void)sys::setModeAt(dir, name, 0700);
      UniqueFd sub = VARNU_TRY(openFolderAt(dir, name, child));
      VARNU_CHECK(removeBelow(sub.get(), child));
      if (int err = sys::removeAt(dir, name, true); err != 0 && err != ENOENT) {
        return failErrno("remove", child, err);
      }
    } else if (int err = sys::removeAt(dir, name, false); err != 0 && err != ENOENT) {
      return failErrno("remove", child, err);
    }
  }
  return {};
}

// Copies one regular file in pieces of up to 65,536 bytes, from the same name in one open folder
// to the other. A failure midway leaves the partial file in place.
base::Status copyFileAt(int from, int to, const std::string& name, FileMode mode,
                        const std::string& path) {
  int fd = -1;
  if (int err = sys::openFileAt(from, name, false, 0, fd)) return failErrno("open", path, err);
  UniqueFd in(fd);
  if (int err = sys::openFileAt(to, name, true, mode, fd)) return failErrno("create", path, err);
  UniqueFd out(fd);
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (int err = sys::readBytes(in.get(), buf, sizeof buf, got)) {
      return failErrno("read", path, err);
    }
    // A read of no bytes is the end of the file.
    if (got == 0) break;
    if (int err = os::writeAll(out.get(), std::string_view(buf, got))) {
      return failErrno("write", path, err);
    }
  }
  // The mode given at creation may have been cut down by the process's umask; setting it on the
  // open file gives the exact one.
  if (int err = sys::setFileMode(out.get(), mode)) return failErrno("chmod", path, err);
  // Closed by hand, because a late write error can show up at close and the destructor could not
  // return it. release() gives up ownership first, so the descriptor is not closed twice.
  if (int err = sys::closeFd(out.release())) return failErrno("close", path, err);
  return {};
}

// Recreates the entries of `from` in `to`, which must both be open folders. The first error stops
// the copy and leaves what was made so far. An entry that is neither folder, regular file nor link
// is passed over.
base::Status copyBelow(int from, int to, const std::string& path) {
  for (const std::string& name : VARNU_TRY(listNames(from, path))) {
    std::string child = path + "/" + name;
    FileStatus st;
    if (int err = sys::statusAt(from, name, st)) return failErrno("stat", child, err);
    if (st.type == EntryType::kDirectory) {
      if (int err = sys::makeFolderAt(to, name, st.mode)) return failErrno("create", child, err);
      UniqueFd sub = VARNU_TRY(openFolderAt(from, name, child));
      UniqueFd subTo = VARNU_TRY(openFolderAt(to, name, child));
      VARNU_CHECK(copyBelow(sub.get(), subTo.get(), child));
    } else if (st.type == EntryType::kRegular) {
      VARNU_CHECK(copyFileAt(from, to, name, st.mode, child));
    } else if (st.type == EntryType::kSymlink) {
      std::string target;
      bool folder = false;
      // The link's size from its status is handed over as the expected length of the target.
      // `folder` is filled in here and passed on to makeLinkAt, so the new link is made as the
      // same sort.
      if (int err = sys::readLinkAt(from, name, static_cast<size_t>(st.size), target, folder)) {
        return failErrno("read link", child, err);
      }
      if (int err = sys::makeLinkAt(target, to, name, folder)) {
        return failErrno("create link", child, err);
      }
    }
  }
  return {};
}

base::Status modesBelow(const base::Context& ctx, int dir, const std::string& path,
                        FileMode folderMode, const std::function<FileMode(FileMode)>& fileMode) {
  for (const std::string& name : VARNU_TRY(listNames(dir, path))) {
    // Asked before each entry, so a large tree stops soon after the context ends; entries already
    // visited keep their new modes.
    VARNU_CHECK(ctx.check());
    std::string child = path + "/" + name;
    FileStatus st;
    if (int err = sys::statusAt(dir, name, st)) return failErrno("stat", child, err);
    // Neither a link nor what it points to gets a mode from this walk.
    if (st.type == EntryType::kSymlink) continue;
    if (st.type == EntryType::kDirectory) {
      // Set before the folder is opened, so folderMode must leave us the right to read and search
      // it, or the walk ends at the next line.
      if (int err = sys::setModeAt(dir, name, folderMode)) return failErrno("chmod", child, err);
      UniqueFd sub = VARNU_TRY(openFolderAt(dir, name, child));
      VARNU_CHECK(modesBelow(ctx, sub.get(), child, folderMode, fileMode));
    } else if (int err = sys::setModeAt(dir, name, fileMode(st.mode))) {
      return failErrno("chmod", child, err);
    }
  }
  return {};
}

base::Result<UniqueFd> openFolder(const std::string& path) {
  int fd = -1;
  if (int err = sys::openFolderPath(path, fd)) return failErrno("open", path, err);
  return UniqueFd(fd);
}

}  // namespace

base::Result<TempDir> TempDir::create(std::string_view prefix) {
  std::string base = sys::temporaryFolder();
  if (base.back() != '/') base += '/';
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Eight random bytes become 16 hex digits after the prefix. A name that is already taken gives
    // EEXIST and another is drawn, up to 100 times; any other error ends the attempts at once.
    std::string path =
        base + std::string(prefix) + base::hexEncode(VARNU_TRY(base::secureRandomBytes(8)));
    int err = sys::makeFolder(path, 0700);
    if (err == 0) return TempDir(std::move(path));
    if (err != EEXIST) return failErrno("create temporary folder", path, err);
  }
  return base::fail("could not create a temporary folder in " + base::quote(base));
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder held so far is removed before its path is overwritten, as nothing would know of
    // it afterwards. The exchange leaves `other` empty, so its destructor does not remove the
    // folder that moved here.
    if (!path_.empty()) (void)removeTree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  // An empty path means the folder was moved away. A failed removal is dropped, since a destructor
  // has no way to return it.
  if (!path_.empty()) (void)removeTree(path_);
}

// A path that does not exist counts as success, so removing twice is fine. Anything but a folder
// is removed by its name alone.
base::Status removeTree(const std::string& path) {
  auto st = linkStatus(path);
  if (!st) {
    if (base::errorIs(st.error(), base::ErrorKind::kNotFound)) return {};
    return base::fail(std::move(st).error());
  }
  if (st->type == EntryType::kDirectory) {
    (void)sys::setModePath(path, 0700);
    UniqueFd dir = VARNU_TRY(openFolder(path));
    VARNU_CHECK(removeBelow(dir.get(), path));
    // removeBelow has emptied the folder; an entry added by someone else in the meantime makes
    // this fail instead of being removed unseen.
    if (int err = sys::removeFolder(path); err != 0 && err != ENOENT) {
      return failErrno("remove", path, err);
    }
    return {};
  }
  if (int err = sys::removeName(path); err != 0 && err != ENOENT) {
    return failErrno("remove", path, err);
  }
  return {};
}

// Copies what is in `from`, not the folder itself: both must exist already, and the mode of `to`
// is left as it is.
base::Status copyTree(const std::string& from, const std::string& to) {
  UniqueFd source = VARNU_TRY(openFolder(from));
  UniqueFd target = VARNU_TRY(openFolder(to));
  return copyBelow(source.get(), target.get(), to);
}

base::Status setTreeModes(const base::Context& ctx, const std::string& path,
                          FileMode folderMode, const std::function<FileMode(FileMode)>& fileMode) {
  VARNU_CHECK(ctx.check());
  UniqueFd dir = VARNU_TRY(openFolder(path));
  // The top folder is opened first and changed through its descriptor, the reverse of the order
  // below it, so it must be readable before the call.
  if (int err = sys::setFileMode(dir.get(), folderMode)) return failErrno("chmod", path, err);
  return modesBelow(ctx, dir.get(), path, folderMode, fileMode);
}

}  // namespace varnu::platform
