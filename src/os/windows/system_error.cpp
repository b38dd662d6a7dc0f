#include "os/system_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

#include "os/windows/text.h"

namespace varnu::os {

std::string systemErrorText(int code) {
  // Numbers the C library of Windows defines without words for them, which
  // the program's Windows calls report as the POSIX ones they stand for.
  if (code == ELOOP) return "Too many levels of symbolic links";
  if (code < kWindowsErrorBase) return std::strerror(code);
  const DWORD windowsError = static_cast<DWORD>(code - kWindowsErrorBase);
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, windowsError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (n > 0 && text != nullptr) {
    // The system's words end with ".\r\n"; the program's errors do not.
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.')) --n;
    words = toUtf8(std::wstring_view(text, n));
  }
  if (text != nullptr) LocalFree(text);
  if (words.empty()) words = "Windows error " + std::to_string(windowsError);
  return words;
}

bool isNotFoundError(int code) { return code == ENOENT; }

}  // namespace varnu::os
