// Calls on open descriptors, among them the ones hot loops make once per file
// (the search scan reads thousands of files): each costs the one system call
// it makes, and errors are built only on the failing path.
//
//   FileStatus info = VARNU_TRY(fileStatus(file.get()));
//   size_t got = VARNU_TRY(readSome(file.get(), buf, sizeof buf));   // 0: the end
//   std::string text = VARNU_TRY(readUpTo(file.get(), limit + 1));  // one past: too large
//   closeAll(done);                                // descriptors released from UniqueFds
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/file_kinds.h"

namespace varnu::platform {

// The status of an open file. Errors read "fstat: reason".
base::Result<FileStatus> fileStatus(int fd);

// The status of `name` in the folder open as `folder`, without following a
// final link. Unlike RootDir::status nothing confines `name`: for type checks
// that a confined open repeats. Errors read "lstat NAME: reason".
base::Result<FileStatus> statusAt(int folder, const std::string& name);

// One read of at most `size` bytes into `buf`, retried when interrupted: the
// count read, 0 only at the end of the file.
base::Result<size_t> readSome(int fd, char* buf, size_t size);

// At most `limit` bytes read from `fd`, fewer only at the end of the file:
// callers ask for one byte past their bound to learn that a file is too large.
base::Result<std::string> readUpTo(int fd, size_t limit);

// Copies what `from` gives into `fd` until its end or `limit` bytes, and
// returns the count copied. `seen`, when given, sees every piece before it is
// written (a digest of what was copied). The first failure of a read or a
// write is returned as it is.
base::Result<size_t> copyUpTo(base::Reader& from, int fd, size_t limit,
                              const std::function<void(std::string_view)>& seen = nullptr);

// Closes every descriptor in `fds`, which the caller owns, and clears it. A
// run of consecutive numbers costs one close_range(2) call: since the caller
// owns every number of the run, no other descriptor can be among them.
void closeAll(std::vector<int>& fds);

}  // namespace varnu::platform
