// Locks with LockFileEx on one byte far past any content (Windows locks keep
// other opens from reading and writing the bytes they cover). A lock belongs
// to the open file, so two opens in one process exclude each other as two
// processes do, and a duplicated handle holds it until both are closed.
#include "platform/file_lock.h"

#include "base/quote.h"
#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/file_calls.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform {

namespace sys {

int lockFile(int fd, bool wait, bool& locked) {
  locked = false;
  OVERLAPPED where{};
  where.OffsetHigh = 0x7FFFFFFF;
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(os::handleOf(fd), flags, 0, 1, 0, &where)) {
    const DWORD err = GetLastError();
    if (!wait && (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)) return 0;
    return os::errorNumberOf(err);
  }
  locked = true;
  return 0;
}

base::Status pauseUnlessDone(const base::Context& ctx, int millis) {
  if (WaitForSingleObject(os::handleOf(ctx.doneFd()), static_cast<DWORD>(millis)) ==
      WAIT_FAILED) {
    return base::fail(base::errnoError("wait", os::lastErrorNumber()));
  }
  return {};
}

}  // namespace sys

base::Result<UniqueFd> FileLock::open(const std::string& path) {
  HANDLE file = CreateFileW(os::widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  auto failure = [&](int err) {
    return base::fail(base::errnoError("open " + base::quote(path), err));
  };
  if (file == INVALID_HANDLE_VALUE) return failure(os::lastErrorNumber());
  UniqueFd owned(os::descriptorOf(file));
  DWORD attributes = 0;
  if (int err = win::attributesOf(file, attributes)) return failure(err);
  // Never a lock taken through a link.
  if (win::isReparsePoint(attributes)) return failure(win::linkRefusedError());
  return owned;
}

}  // namespace varnu::platform
