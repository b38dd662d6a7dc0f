/*
 * Converts text and paths between UTF-8 and UTF-16 and turns Windows error codes into errno
 * values. Both conversions call the API twice: once to measure, once to fill a string of that
 * size. The path functions build on them and swap the separators, and lastErrorNumber passes the
 * thread's last error through errorNumberOf.
 */
#include "os/windows/text.h"

#include <windows.h>

#include <cerrno>

namespace varnu::os {

std::wstring toWide(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

std::wstring widePath(std::string_view utf8) {
  std::wstring wide = toWide(utf8);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

std::string programPath(std::wstring_view wide) {
  std::string utf8 = toUtf8(wide);
  for (char& c : utf8) {
    // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so this matches only real
    // backslashes.
    if (c == '\\') c = '/';
  }
  return utf8;
}

int errorNumberOf(unsigned long windowsError) {
  switch (windowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      // The mask keeps the sum within 0x20000000 to 0x2000FFFF, apart from the errno values: 1460
      // (0x5B4) becomes 0x200005B4.
      return kWindowsErrorBase + static_cast<int>(windowsError & 0xFFFF);
  }
}

// Call it right after the failing call, since another API call may overwrite the last error.
int lastErrorNumber() { return errorNumberOf(GetLastError()); }

}  // namespace varnu::os
