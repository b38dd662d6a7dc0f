// Opening beneath a root on Windows: each element of a name is opened
// relative to the handle of the folder before it (NtCreateFile with a root
// folder handle), as the reparse point itself when it is one, so that no
// symbolic link, junction or mount point is ever followed and the kernel
// never resolves more than one element. A reparse point on the way is
// refused: as a way out of the root (EXDEV) by default, as a link (ELOOP,
// as POSIX refuses one) with kNoSymlinks and, for the last element, by a
// plain read. ".." steps back to the folder before, never above
// the root; absolute names are a way out. Names that Windows programs cannot
// use (device names, reserved characters, trailing dots and spaces) are
// refused as invalid.
#include "platform/root_dir.h"

#include <cerrno>
#include <vector>

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/file_calls.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform {

namespace {

constexpr ACCESS_MASK kFolderForNames = FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr ACCESS_MASK kFolderForListing = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// A name the system would read as absolute ("/x", "\x", "C:x").
bool looksAbsolute(std::string_view name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// How the last element is opened.
struct LastElement {
  win::RelativeOpen open;
  bool plain = false;     // a reparse point is refused as a link whatever the flags say
  bool truncate = false;  // emptied when it existed
};

LastElement lastElementFor(OpenMode how, FileMode mode) {
  const ULONG created = win::attributesForMode(mode);
  switch (how) {
    case OpenMode::kRead:
      return {.open = {.access = GENERIC_READ}};
    case OpenMode::kReadPlain:
      return {.open = {.access = GENERIC_READ}, .plain = true};
    case OpenMode::kReadFolder:
      return {.open = {.access = kFolderForListing, .options = FILE_DIRECTORY_FILE}};
    case OpenMode::kCreateNew:
      return {.open = {.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                       .disposition = FILE_CREATE,
                       .options = FILE_NON_DIRECTORY_FILE,
                       .attributes = created}};
    case OpenMode::kCreateOrTruncate:
      return {.open = {.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                       .disposition = FILE_OPEN_IF,
                       .options = FILE_NON_DIRECTORY_FILE,
                       .attributes = created},
              .truncate = true};
  }
  return {};
}

int refusedReparsePoint(bool asLink) { return asLink ? win::linkRefusedError() : EXDEV; }

// Opens the last element `name` (or, empty, the folder `at` itself) and
// refuses a reparse point.
int openLast(HANDLE at, std::string_view name, const LastElement& last, unsigned resolve,
             HANDLE& out) {
  bool created = false;
  if (name.empty() && last.open.disposition != FILE_OPEN) {
    // The name of a folder: there is nothing to create or empty.
    return last.open.disposition == FILE_CREATE ? EEXIST : EISDIR;
  }
  if (int err = win::openRelative(at, name, last.open, out, &created)) return err;
  UniqueFd owned(os::descriptorOf(out));
  DWORD attributes = 0;
  if (int err = win::attributesOf(out, attributes)) return err;
  if (win::isReparsePoint(attributes)) {
    return refusedReparsePoint(last.plain || (resolve & RootDir::kNoSymlinks));
  }
  // Never a pipe or a device for a plain read, whatever the root is on.
  if (last.plain && GetFileType(out) != FILE_TYPE_DISK) return ENXIO;
  if (last.truncate && !created) {
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(out, FileEndOfFileInfo, &end, sizeof end)) {
      return os::lastErrorNumber();
    }
  }
  owned.release();
  return 0;
}

// Walks `name` beneath the folder `dir` element by element and opens its
// last element as `last` says.
int openWalking(int dir, std::string_view name, const LastElement& last, unsigned resolve,
                int& fd) {
  fd = -1;
  if (name.empty()) return ENOENT;
  if (looksAbsolute(name)) return EXDEV;
  // A final "/" names a folder, as on POSIX.
  LastElement folderOnly = last;
  if (name.back() == '/') {
    if (last.open.disposition != FILE_OPEN) return EISDIR;
    folderOnly.open.options |= FILE_DIRECTORY_FILE;
  }
  std::vector<std::string_view> elements;
  for (size_t at = 0; at <= name.size();) {
    size_t slash = name.find('/', at);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view element = name.substr(at, slash - at);
    if (!element.empty() && element != ".") elements.push_back(element);
    at = slash + 1;
  }
  // The folders opened on the way; ".." goes back to the one before.
  std::vector<UniqueFd> folders;
  auto current = [&] { return folders.empty() ? os::handleOf(dir) : os::handleOf(folders.back().get()); };
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string_view element = elements[i];
    if (element == "..") {
      if (folders.empty()) return EXDEV;
      folders.pop_back();
      if (i + 1 == elements.size()) break;
      continue;
    }
    HANDLE opened = nullptr;
    if (i + 1 == elements.size()) {
      if (int err = openLast(current(), element, folderOnly, resolve, opened)) return err;
      fd = os::descriptorOf(opened);
      return 0;
    }
    if (int err = win::openRelative(current(), element,
                                    {.access = kFolderForNames, .options = FILE_DIRECTORY_FILE},
                                    opened)) {
      return err;
    }
    UniqueFd folder(os::descriptorOf(opened));
    DWORD attributes = 0;
    if (int err = win::attributesOf(opened, attributes)) return err;
    if (win::isReparsePoint(attributes)) {
      return refusedReparsePoint((resolve & RootDir::kNoSymlinks) != 0);
    }
    folders.push_back(std::move(folder));
  }
  // The name ends at a folder already open (or is the root itself).
  HANDLE opened = nullptr;
  if (int err = openLast(current(), {}, last, resolve, opened)) return err;
  fd = os::descriptorOf(opened);
  return 0;
}

}  // namespace

namespace sys {

// A name of 255 UTF-16 units, each at most three bytes of UTF-8 (a pair of
// surrogates, two units, is four).
const size_t kMaxNameBytes = 255 * 3;

int openRoot(const std::string& path, int& fd) {
  fd = -1;
  HANDLE root = CreateFileW(os::widePath(path).c_str(), kFolderForListing | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root == INVALID_HANDLE_VALUE) return os::lastErrorNumber();
  UniqueFd owned(os::descriptorOf(root));
  DWORD attributes = 0;
  if (int err = win::attributesOf(root, attributes)) return err;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  fd = owned.release();
  return 0;
}

int openBeneath(int dir, std::string_view name, OpenMode how, FileMode mode, unsigned resolve,
                int& fd) {
  return openWalking(dir, name, lastElementFor(how, mode), resolve, fd);
}

int openParentBeneath(int dir, std::string_view name, int& fd) {
  return openWalking(
      dir, name, {.open = {.access = kFolderForNames, .options = FILE_DIRECTORY_FILE}},
      RootDir::kBeneath, fd);
}

// Nothing to flush: Windows has no flush of a folder's entries (fsyncDir in
// files.cpp says what that does and does not promise).
int syncFolder(int) { return 0; }

int makeFolderAt(int dir, const std::string& name, FileMode) {
  HANDLE folder = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = FILE_LIST_DIRECTORY,
                                   .disposition = FILE_CREATE,
                                   .options = FILE_DIRECTORY_FILE},
                                  folder)) {
    return err;
  }
  CloseHandle(folder);
  return 0;
}

int removeAt(int dir, const std::string& name, bool folder) {
  HANDLE file = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES},
                                  file)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(file));
  DWORD attributes = 0;
  if (int err = win::attributesOf(file, attributes)) return err;
  // As on POSIX: a link (to a folder too) is removed as a file, a folder
  // only as a folder.
  const bool realFolder =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) && !win::isReparsePoint(attributes);
  if (folder && !realFolder) return ENOTDIR;
  if (!folder && realFolder) return EISDIR;
  return win::removeByHandle(file);
}

int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (!win::allowedName(to)) return EINVAL;
  HANDLE file = nullptr;
  if (int err = win::openRelative(os::handleOf(fromDir), std::string_view(from),
                                  {.access = DELETE | FILE_READ_ATTRIBUTES}, file)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(file));
  return win::renameByHandle(file, os::handleOf(toDir), os::toWide(to));
}

int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (!win::allowedName(to)) return EINVAL;
  HANDLE file = nullptr;
  if (int err = win::openRelative(os::handleOf(fromDir), std::string_view(from),
                                  {.access = FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                   .options = FILE_NON_DIRECTORY_FILE},
                                  file)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(file));
  return win::linkByHandle(file, os::handleOf(toDir), os::toWide(to));
}

}  // namespace sys

base::Result<std::string> RootDir::canonicalPath() const {
  std::string path;
  if (int err = win::finalPathOf(os::handleOf(fd_.get()), path)) {
    return base::fail(base::errnoError("resolve project root", err));
  }
  return path;
}

}  // namespace varnu::platform
