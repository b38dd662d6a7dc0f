#include "os/descriptor_io.h"

#include <cerrno>

#include "os/windows/handles.h"
#include "os/windows/text.h"

namespace varnu::os {

namespace {

// A console shows UTF-16: the program's UTF-8 is converted (the program
// writes whole lines and fragments of decoded text, never part of a
// character).
int writeConsole(HANDLE console, std::string_view bytes) {
  std::wstring wide = toWide(bytes);
  const wchar_t* at = wide.data();
  size_t left = wide.size();
  while (left > 0) {
    DWORD wrote = 0;
    DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
    if (!WriteConsoleW(console, at, chunk, &wrote, nullptr)) return lastErrorNumber();
    if (wrote == 0) return EIO;
    at += wrote;
    left -= wrote;
  }
  return 0;
}

}  // namespace

int writeAll(int fd, std::string_view bytes) {
  HANDLE handle = handleOf(fd);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return writeConsole(handle, bytes);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &wrote, nullptr)) return lastErrorNumber();
    if (wrote == 0) return EIO;
    bytes.remove_prefix(wrote);
  }
  return 0;
}

}  // namespace varnu::os
