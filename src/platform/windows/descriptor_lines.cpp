// Input for the line readers on Windows: a console gives UTF-16 characters a
// line at a time (ReadConsoleW in line mode, with the console's own editing),
// converted to the program's UTF-8; a pipe or file gives bytes as they are.
#include <algorithm>
#include <cwchar>
#include <thread>

#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/console_input.h"

namespace varnu::platform {

namespace {

// Ctrl-Z typed at a console, the console's end of input.
constexpr wchar_t kConsoleEnd = L'\x1a';

// A console's line read returns only at Enter, and a wait for the console
// ends at the first key: while this lives, the context's end breaks off a
// read of the thread that made it. The cancel is repeated until the reader
// is done, so that one that comes just before the read began is not lost.
class ReadBrokenOffWhenDone {
 public:
  explicit ReadBrokenOffWhenDone(const base::Context& ctx) {
    const int doneFd = ctx.doneFd();
    if (doneFd < 0 || !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                       &reader_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return;
    }
    finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished_ == nullptr) return;
    watcher_ = std::thread([done = os::handleOf(doneFd), finished = finished_, reader = reader_] {
      const HANDLE waits[2] = {finished, done};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      do {
        CancelSynchronousIo(reader);
      } while (WaitForSingleObject(finished, 5) == WAIT_TIMEOUT);
    });
  }
  ~ReadBrokenOffWhenDone() {
    if (watcher_.joinable()) {
      SetEvent(finished_);
      watcher_.join();
    }
    if (finished_ != nullptr) CloseHandle(finished_);
    if (reader_ != nullptr) CloseHandle(reader_);
  }
  ReadBrokenOffWhenDone(const ReadBrokenOffWhenDone&) = delete;
  ReadBrokenOffWhenDone& operator=(const ReadBrokenOffWhenDone&) = delete;

 private:
  HANDLE reader_ = nullptr;
  HANDLE finished_ = nullptr;
  std::thread watcher_;
};

base::Result<InputRead> readConsole(const base::Context& ctx, HANDLE console, std::string& into,
                                    size_t want) {
  std::wstring text(std::max<size_t>(want, 2), L'\0');
  DWORD got = 0;
  BOOL read = FALSE;
  {
    ReadBrokenOffWhenDone breakOff(ctx);
    SetLastError(ERROR_SUCCESS);
    read = ReadConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  }
  if (!read) {
    // Ctrl-C ends a line read with ERROR_OPERATION_ABORTED, and the control
    // handler cancels the command meanwhile; a read broken off by the end of
    // the context may fail otherwise. The next wait reports the end.
    if (GetLastError() == ERROR_OPERATION_ABORTED || ctx.done()) return InputRead::kAgain;
    return base::fail(base::errnoError("read", os::lastErrorNumber()));
  }
  // Ctrl-C may also end the read with nothing read (a line read always gives
  // at least its line end otherwise).
  if (got == 0) return InputRead::kAgain;
  text.resize(got);
  // A character outside the basic plane split between two reads.
  if (IS_HIGH_SURROGATE(text.back())) {
    wchar_t low = 0;
    DWORD more = 0;
    if (ReadConsoleW(console, &low, 1, &more, nullptr) && more == 1) text.push_back(low);
  }
  // Ctrl-Z and what follows it on the line end the input after what came
  // before it, as Ctrl-D on a terminal hands over a partial line and ends.
  if (const size_t end = text.find(kConsoleEnd); end != std::wstring::npos) {
    into += os::toUtf8(std::wstring_view(text).substr(0, end));
    return InputRead::kEnd;
  }
  into += os::toUtf8(text);
  return InputRead::kData;
}

}  // namespace

base::Result<InputRead> readInput(const base::Context& ctx, int fd, std::string& into,
                                  size_t want) {
  const HANDLE handle = os::handleOf(fd);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return readConsole(ctx, handle, into, want);
  const size_t have = into.size();
  into.resize(have + want);
  DWORD got = 0;
  const BOOL ok = ReadFile(handle, into.data() + have,
                           static_cast<DWORD>(std::min<size_t>(want, 1u << 30)), &got, nullptr);
  const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
  into.resize(have + got);
  if (!ok) {
    // A pipe whose writers are all gone has ended.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return InputRead::kEnd;
    if (err == ERROR_OPERATION_ABORTED) return InputRead::kAgain;
    return base::fail(base::errnoError("read", os::errorNumberOf(err)));
  }
  // A pipe's writer may write nothing, which is no end; a file read of
  // nothing is its end.
  if (got == 0) return GetFileType(handle) == FILE_TYPE_PIPE ? InputRead::kAgain : InputRead::kEnd;
  return InputRead::kData;
}

}  // namespace varnu::platform
