/*
 * Makes reparse points through the Win32 API and reports success just when one is really on disk.
 * makeJunction creates an empty folder, lays out the mount point data in a byte buffer and
 * attaches it to that folder with FSCTL_SET_REPARSE_POINT. makeSymlink leaves the work to
 * CreateSymbolicLinkW. Both end in isReparsePoint, which reads the attributes back from the path.
 */
#include "unit/platform/windows/reparse_points.h"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "os/windows/text.h"

namespace varnu::testing {

namespace {

// REPARSE_DATA_BUFFER of a mount point: the fixed head, then the substitute
// and print names, each ending in a NUL, in one path buffer.
struct MountPointHead {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

bool isReparsePoint(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool makeJunction(const std::string& link, const std::string& target) {
  const std::wstring where = os::widePath(link);
  if (!CreateDirectoryW(where.c_str(), nullptr)) return false;
  const std::wstring print = os::widePath(target);
  const std::wstring substitute = L"\\??\\" + print;
  const size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(MountPointHead) + names, 0);
  auto* head = reinterpret_cast<MountPointHead*>(buffer.data());
  head->tag = IO_REPARSE_TAG_MOUNT_POINT;
  // Leaves out the first 8 bytes (tag, dataLength, reserved) and counts the four offset and length
  // fields plus the names. A 4-character target has an 8-character substitute, so names is (9 + 5)
  // * 2 = 28 and dataLength is 36.
  head->dataLength = static_cast<WORD>(8 + names);
  head->substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  // Skips the substitute name and its NUL, 16 + 2 = 18 for that target. The NULs come from the
  // zero-filled buffer.
  head->printOffset = static_cast<WORD>(head->substituteLength + sizeof(wchar_t));
  head->printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  char* pathBuffer = buffer.data() + sizeof(MountPointHead);
  std::memcpy(pathBuffer, substitute.data(), head->substituteLength);
  std::memcpy(pathBuffer + head->printOffset, print.data(), head->printLength);

  HANDLE folder = CreateFileW(where.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                    nullptr);
  CloseHandle(folder);
  // The handle must be closed by now: it shares nothing, so the folder could not be removed while
  // it is open.
  if (!made) RemoveDirectoryW(where.c_str());
  return made && isReparsePoint(where);
}

bool makeSymlink(const std::string& link, const std::string& target, bool folder) {
  const std::wstring where = os::widePath(link);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Some systems report success and make nothing: the link must be there.
  return CreateSymbolicLinkW(where.c_str(), os::widePath(target).c_str(), flags) &&
         isReparsePoint(where);
}

}  // namespace varnu::testing
