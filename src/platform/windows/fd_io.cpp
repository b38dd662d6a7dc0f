/*
 * Reads, queries, duplicates and closes descriptors on Windows by way of the handles behind them.
 * The sys functions return 0 or an error number and hand their results back through reference
 * parameters.
 */
#include "platform/fd_io.h"

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/file_calls.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform {

namespace sys {

int readBytes(int fd, char* buf, size_t size, size_t& got) {
  got = 0;
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so a larger request is cut to 1 GiB and got tells how much
  // really came.
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(os::handleOf(fd), buf, chunk, &n, nullptr)) {
    const DWORD err = GetLastError();
    // A pipe whose writer has gone reads as its end, as on POSIX.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
    return os::errorNumberOf(err);
  }
  got = n;
  return 0;
}

int statusOf(int fd, FileStatus& out) { return win::statusOf(os::handleOf(fd), out); }

int statusAt(int dir, const std::string& name, FileStatus& out) {
  HANDLE file = nullptr;
  if (int err = win::openRelative(os::handleOf(dir), std::string_view(name),
                                  {.access = FILE_READ_ATTRIBUTES}, file)) {
    return err;
  }
  // Takes over the opened handle, so that it is closed on return even when the query fails.
  UniqueFd owned(os::descriptorOf(file));
  return win::statusOf(file, out);
}

int duplicate(int fd, int& out) {
  out = -1;
  HANDLE second = nullptr;
  // Not inheritable, as every handle of the program.
  if (!DuplicateHandle(GetCurrentProcess(), os::handleOf(fd), GetCurrentProcess(), &second, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    return os::lastErrorNumber();
  }
  out = os::descriptorOf(second);
  return 0;
}

}  // namespace sys

void closeAll(std::vector<int>& fds) {
  for (int fd : fds) CloseHandle(os::handleOf(fd));
  // Emptying the list keeps a second call from closing the same descriptors again.
  fds.clear();
}

}  // namespace varnu::platform
