#include "os/windows/handles.h"
#include "platform/console_input.h"

namespace varnu::platform {

void discardConsoleInput(int fd) {
  const HANDLE handle = os::handleOf(fd);
  DWORD mode = 0;
  // Only a console has typed input to drop; a pipe or file loses nothing.
  if (GetConsoleMode(handle, &mode)) FlushConsoleInputBuffer(handle);
}

}  // namespace varnu::platform
