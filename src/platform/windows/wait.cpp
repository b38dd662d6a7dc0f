// Waiting for input on Windows, where only some handles can be waited on: a
// console's input handle is signalled while it holds input events; a pipe is
// not waitable, so it is asked (PeekNamedPipe) between short waits on the
// context's done event; a disk file or a device always has its read ready.
#include "platform/wait.h"

#include <algorithm>

#include "os/windows/handles.h"
#include "os/windows/text.h"

namespace varnu::platform {

namespace {

// The longest sleep between two looks at an idle pipe: the pause is doubled
// from 1 ms up to this, so that a busy pipe is read at once and an idle one
// costs a few wake-ups a second.
constexpr DWORD kLongestPipePause = 50;

DWORD waitLimit(const base::Context& ctx, DWORD longest) {
  const int deadline = ctx.millisUntilDeadline();
  if (deadline < 0) return longest;
  return std::min(longest, static_cast<DWORD>(deadline));
}

}  // namespace

base::Status waitReadable(const base::Context& ctx, int fd) {
  const HANDLE handle = os::handleOf(fd);
  const int doneFd = ctx.doneFd();
  HANDLE waits[2];
  DWORD count = 0;
  if (doneFd >= 0) waits[count++] = os::handleOf(doneFd);
  DWORD mode = 0;
  const bool console = GetConsoleMode(handle, &mode) != 0;
  const bool pipe = !console && GetFileType(handle) == FILE_TYPE_PIPE;
  if (console) waits[count++] = handle;
  DWORD pause = 1;
  for (;;) {
    VARNU_CHECK(ctx.check());
    if (pipe) {
      DWORD available = 0;
      // A broken pipe (its writer gone) or another failure is for the read
      // to report: the pipe counts as readable then.
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) {
        return {};
      }
    } else if (!console) {
      return {};
    }
    const DWORD limit = pipe ? waitLimit(ctx, pause) : waitLimit(ctx, INFINITE);
    pause = std::min(pause * 2, kLongestPipePause);
    if (count == 0) {
      Sleep(limit);
      continue;
    }
    const DWORD got = WaitForMultipleObjects(count, waits, FALSE, limit);
    if (got == WAIT_FAILED) {
      return base::fail(base::errnoError("wait", os::lastErrorNumber()));
    }
    // Done: the check above reports it. A timeout: the deadline passed or the
    // pipe is to be asked again.
    if (console && got == WAIT_OBJECT_0 + count - 1) return {};
  }
}

}  // namespace varnu::platform
