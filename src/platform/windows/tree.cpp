// The Windows calls of the tree walks (file_calls.h): names in an open
// folder opened relative to its handle, never through a reparse point.
#include <windows.h>
#include <winioctl.h>

#include <cerrno>
#include <cstring>

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/fd.h"
#include "platform/file_calls.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform::sys {

namespace {

// Every folder handle handed out here carries these rights, because it serves later as the `dir`
// of the calls below: names are opened relative to it, and its attributes are read to test for a
// reparse point.
constexpr ACCESS_MASK kFolderForListing = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// Hands `opened` over as `fd` unless it is a reparse point.
int unlessReparsePoint(HANDLE opened, int& fd) {
  // The handle has an owner before the first check, so both early returns close it. Only the
  // release() at the end passes it on, and a refused open leaves `fd` as the caller set it, which
  // is -1 in openFolderAt and openFileAt.
  UniqueFd owned(os::descriptorOf(opened));
  DWORD attributes = 0;
  // The attributes are read from the open handle, not looked up again by name, so the object
  // tested is the very one handed over, even if the name is replaced meanwhile.
  if (int err = win::attributesOf(opened, attributes)) return err;
  if (win::isReparsePoint(attributes)) return win::linkRefusedError();
  fd = owned.release();
  return 0;
}

// The reparse data of a symbolic link or a junction, as FSCTL_GET_REPARSE_POINT
// gives it: the names are offsets into the path buffer, which follows a flag
// word for a symbolic link only.
struct ReparseData {
  // These fields take 16 bytes: 4 for the tag and 2 for each of the six others. Offsets and
  // lengths count bytes, not characters.
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
};

}  // namespace

// Names are appended, so what `names` held before stays, and an error midway leaves the names read
// so far in it.
int listNamesAt(int dir, std::vector<std::string>& names) {
  // A second open is listed: `dir` keeps its own position.
  HANDLE listing = nullptr;
  // The empty name stands for the folder itself, which is reached through its handle and so needs
  // no path.
  if (int err = win::openRelative(os::handleOf(dir), std::wstring_view(),
                                  {.access = FILE_LIST_DIRECTORY, .options = FILE_DIRECTORY_FILE},
                                  listing)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(listing));
  win::EntryReader reader(listing);
  for (;;) {
    std::optional<DirEntry> entry;
    if (int err = reader.next(entry)) return err;
    if (!entry) return 0;
    names.push_back(std::move(entry->name));
  }
}

int openFolderAt(int dir, const std::string& name, int& fd) {
  fd = -1;
  HANDLE opened = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = kFolderForListing, .options = FILE_DIRECTORY_FILE},
                                  opened)) {
    return err;
  }
  return unlessReparsePoint(opened, fd);
}

int openFileAt(int dir, const std::string& name, bool create, FileMode mode, int& fd) {
  fd = -1;
  // FILE_CREATE fails when the name exists, so creating never overwrites a file.
  // FILE_READ_ATTRIBUTES is asked for beside GENERIC_WRITE because unlessReparsePoint reads the
  // attributes; GENERIC_READ already includes that right. `mode` matters only when a file is
  // created.
  const win::RelativeOpen how =
      create ? win::RelativeOpen{.access = GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                 .disposition = FILE_CREATE,
                                 .options = FILE_NON_DIRECTORY_FILE,
                                 .attributes = win::attributesForMode(mode)}
             : win::RelativeOpen{.access = GENERIC_READ, .options = FILE_NON_DIRECTORY_FILE};
  HANDLE opened = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name), how, opened)) {
    return err;
  }
  return unlessReparsePoint(opened, fd);
}

int setModeAt(int dir, const std::string& name, FileMode mode) {
  HANDLE opened = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES},
                                  opened)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(opened));
  return win::setMode(opened, mode);
}

// The size argument is not used: the buffer below has the largest size that reparse data can take.
// `folder` is set before the link data is read, so it can change even when the call then fails.
int readLinkAt(int dir, const std::string& name, size_t, std::string& target, bool& folder) {
  HANDLE opened = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = FILE_READ_ATTRIBUTES}, opened)) {
    return err;
  }
  UniqueFd owned(os::descriptorOf(opened));
  DWORD attributes = 0;
  if (int err = win::attributesOf(opened, attributes)) return err;
  // This is the link's own directory attribute, not a look at its target, so it also holds for a
  // dangling link. makeLinkAt needs the same fact to make a link of the same kind.
  folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The bytes are read through a ReparseData pointer, so the buffer must be aligned for its ULONG.
  alignas(8) char buffer[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  if (!DeviceIoControl(opened, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &got,
                       nullptr)) {
    return os::lastErrorNumber();
  }
  const auto* data = reinterpret_cast<const ReparseData*>(buffer);
  // The path buffer starts at byte 16 for a junction and at byte 20 for a symbolic link, whose
  // flag word comes first.
  size_t names = sizeof(ReparseData);
  if (data->tag == IO_REPARSE_TAG_SYMLINK) {
    names += sizeof(ULONG);
  } else if (data->tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return EINVAL;  // not a link this program can copy
  }
  auto text = [&](USHORT offset, USHORT length) -> std::wstring {
    // The offsets come from the disk, so a name reaching past the `got` bytes received counts as
    // empty. The sum is done in size_t and cannot wrap. For a symbolic link with offset 0 and
    // length 20, bytes 20 to 39 are copied as 10 characters.
    if (names + offset + length > got) return {};
    std::wstring out(length / sizeof(wchar_t), L'\0');
    std::memcpy(out.data(), buffer + names + offset, length);
    return out;
  };
  std::wstring shown = text(data->printOffset, data->printLength);
  if (shown.empty()) {
    shown = text(data->substituteOffset, data->substituteLength);
    if (shown.starts_with(L"\\??\\")) shown.erase(0, 4);
  }
  target = os::programPath(shown);
  return 0;
}

int makeLinkAt(const std::string& target, int dir, const std::string& name, bool folder) {
  // The name is joined to a path below, so it is checked first, before it can be taken for more
  // than one entry of the folder.
  if (!win::allowedName(name)) return EINVAL;
  // The Win32 call takes a path: the folder's own, found from its handle.
  std::string path;
  if (int err = win::finalPathOf(os::handleOf(dir), path)) return err;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  // Windows fixes at creation whether a symbolic link is a folder link, and the target need not
  // exist yet, so the caller has to say which kind it is.
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!CreateSymbolicLinkW(os::widePath(path + "/" + name).c_str(), os::widePath(target).c_str(),
                           flags)) {
    return os::lastErrorNumber();
  }
  return 0;
}

int setModePath(const std::string& path, FileMode mode) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT a link is followed, so the mode is set on its target,
  // unlike the folder open below. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
  // folder.
  HANDLE opened = CreateFileW(os::widePath(path).c_str(),
                              FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return os::lastErrorNumber();
  UniqueFd owned(os::descriptorOf(opened));
  return win::setMode(opened, mode);
}

int openFolderPath(const std::string& path, int& fd) {
  fd = -1;
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target; without it the reparse
  // check below would see only the target's attributes. It affects the last part of the path
  // alone: links in earlier parts are followed.
  HANDLE opened = CreateFileW(os::widePath(path).c_str(), kFolderForListing | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return os::lastErrorNumber();
  UniqueFd owned(os::descriptorOf(opened));
  DWORD attributes = 0;
  if (int err = win::attributesOf(opened, attributes)) return err;
  if (win::isReparsePoint(attributes)) return win::linkRefusedError();
  // CreateFileW opens plain files as well, so the kind is tested here; openFolderAt leaves that to
  // FILE_DIRECTORY_FILE. As the link test comes first, a link to a file is reported as a link.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
  fd = owned.release();
  return 0;
}

std::string temporaryFolder() {
  wchar_t path[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, path);
  // On success the count leaves out the terminator. A larger value is the size the buffer should
  // have had, and `path` then holds no usable text, so the current folder is used, as it is on
  // failure.
  if (n == 0 || n > MAX_PATH) return ".";
  return os::programPath(std::wstring_view(path, n));
}

}  // namespace varnu::platform::sys
