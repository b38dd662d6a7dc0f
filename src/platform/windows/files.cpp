// The Windows half of files.h and the path calls of file_calls.h. Paths are
// the program's (UTF-8, "/"), converted at each call. Handles are never
// inherited by child processes (no call here asks for inheritance), and
// every file is opened shared for reading, writing and deletion, so that
// renames and removals by other names work as they do on POSIX.
//
// Windows has no permission bits: a file's mode reads 0644, or 0444 with the
// read-only attribute; a folder's 0755. A mode given to a file sets the
// read-only attribute exactly when it lacks the owner's write bit.
#include "platform/files.h"

#include <cerrno>

#include "base/quote.h"
#include "base/writer.h"
#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/file_calls.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW of a program path; `flags` are FILE_FLAG_* and attributes.
int openPath(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
             HANDLE& out) {
  out = CreateFileW(os::widePath(path).c_str(), access, kShareAll, nullptr, disposition, flags,
                    nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    out = nullptr;
    return os::lastErrorNumber();
  }
  return 0;
}

base::Unexpected failOn(std::string_view op, const std::string& path, int err) {
  return base::fail(base::errnoError(std::string(op) + " " + base::quote(path), err));
}

// Opens `path` for `how`: the handle, or the error number.
int openAs(const std::string& path, OpenMode how, FileMode mode, HANDLE& out) {
  switch (how) {
    case OpenMode::kRead:
      return openPath(path, GENERIC_READ, OPEN_EXISTING, 0, out);
    case OpenMode::kReadPlain: {
      // The name itself, folders too (callers check the type); never a
      // reparse point, and never a pipe or device, which could make a read
      // wait.
      if (int err = openPath(path, GENERIC_READ, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, out)) {
        return err;
      }
      UniqueFd owned(os::descriptorOf(out));
      if (GetFileType(out) != FILE_TYPE_DISK) return ENXIO;
      DWORD attributes = 0;
      if (int err = win::attributesOf(out, attributes)) return err;
      if (win::isReparsePoint(attributes)) return win::linkRefusedError();
      owned.release();
      return 0;
    }
    case OpenMode::kReadFolder: {
      if (int err = openPath(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, out)) {
        return err;
      }
      UniqueFd owned(os::descriptorOf(out));
      DWORD attributes = 0;
      if (int err = win::attributesOf(out, attributes)) return err;
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
      owned.release();
      return 0;
    }
    case OpenMode::kCreateNew:
      return openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW,
                      win::attributesForMode(mode), out);
    case OpenMode::kCreateOrTruncate: {
      // Not CREATE_ALWAYS, which replaces the attributes of a file it empties
      // and refuses a read-only one: the file keeps its mode, as with O_TRUNC.
      if (int err = openPath(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
                             win::attributesForMode(mode), out)) {
        return err;
      }
      if (GetLastError() == ERROR_ALREADY_EXISTS && !SetEndOfFile(out)) {
        int err = os::lastErrorNumber();
        CloseHandle(out);
        out = nullptr;
        return err;
      }
      return 0;
    }
  }
  return EINVAL;
}

// Opens `path` itself (a link is not followed) to remove it.
int openToRemove(const std::string& path, HANDLE& file, DWORD& attributes) {
  if (int err = openPath(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                         file)) {
    return err;
  }
  if (int err = win::attributesOf(file, attributes)) {
    CloseHandle(file);
    return err;
  }
  return 0;
}

bool isRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !win::isReparsePoint(attributes);
}

base::Result<FileStatus> statusOfPath(const std::string& path, DWORD flags) {
  HANDLE file = nullptr;
  if (int err = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | flags, file)) {
    return failOn("stat", path, err);
  }
  UniqueFd owned(os::descriptorOf(file));
  FileStatus st;
  if (int err = win::statusOf(file, st)) return failOn("stat", path, err);
  return st;
}

}  // namespace

namespace sys {

int closeFd(int fd) { return CloseHandle(os::handleOf(fd)) ? 0 : os::lastErrorNumber(); }

int syncFile(int fd) {
  return FlushFileBuffers(os::handleOf(fd)) ? 0 : os::lastErrorNumber();
}

int setFileMode(int fd, FileMode mode) { return win::setMode(os::handleOf(fd), mode); }

int createExclusive(const std::string& path, int& fd) {
  fd = -1;
  HANDLE file = nullptr;
  if (int err = openPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         file)) {
    return err;
  }
  fd = os::descriptorOf(file);
  return 0;
}

int makeFolder(const std::string& path, FileMode) {
  return CreateDirectoryW(os::widePath(path).c_str(), nullptr) ? 0 : os::lastErrorNumber();
}

int removeFolder(const std::string& path) {
  HANDLE file = nullptr;
  DWORD attributes = 0;
  if (int err = openToRemove(path, file, attributes)) return err;
  UniqueFd owned(os::descriptorOf(file));
  if (!isRealFolder(attributes)) return ENOTDIR;
  return win::removeByHandle(file);
}

int removeName(const std::string& path) {
  HANDLE file = nullptr;
  DWORD attributes = 0;
  if (int err = openToRemove(path, file, attributes)) return err;
  UniqueFd owned(os::descriptorOf(file));
  if (isRealFolder(attributes)) return EISDIR;
  return win::removeByHandle(file);
}

int renamePath(const std::string& from, const std::string& to) {
  // Write-through matters for a move between volumes (a copy and a
  // deletion): it is flushed before the call returns. A rename within a
  // volume changes only folders, which NTFS records in its journal (fsyncDir
  // says what that promises).
  if (!MoveFileExW(os::widePath(from).c_str(), os::widePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os::lastErrorNumber();
  }
  return 0;
}

int linkPath(const std::string& from, const std::string& to) {
  if (!CreateHardLinkW(os::widePath(to).c_str(), os::widePath(from).c_str(), nullptr)) {
    return os::lastErrorNumber();
  }
  return 0;
}

}  // namespace sys

base::Result<UniqueFd> openFile(const std::string& path, OpenMode how, FileMode mode) {
  HANDLE file = nullptr;
  if (int err = openAs(path, how, mode, file)) return failOn("open", path, err);
  return UniqueFd(os::descriptorOf(file));
}

base::Status appendToFile(const std::string& path, std::string_view bytes) {
  HANDLE opened = nullptr;
  // Append access alone: every write goes to the end, also with other writers.
  if (int err = openPath(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, opened)) {
    return failOn("open", path, err);
  }
  UniqueFd file(os::descriptorOf(opened));
  VARNU_CHECK(base::writeAll(file.get(), bytes));
  return closeFile(file, path);
}

base::Result<std::string> resolvePath(const std::string& path) {
  HANDLE file = nullptr;
  if (int err = openPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         file)) {
    return failOn("resolve", path, err);
  }
  UniqueFd owned(os::descriptorOf(file));
  std::string resolved;
  if (int err = win::finalPathOf(file, resolved)) return failOn("resolve", path, err);
  return resolved;
}

base::Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return base::fail(base::errnoError("find the program", os::lastErrorNumber()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return resolvePath(os::programPath(path));
}

// Windows offers no flush of a folder's entries. NTFS records every change
// of a folder (a rename, a link, a new name) in its journal as one step,
// which it writes out on its own within moments; the data of the file named
// was flushed before (writeSyncClose). What cannot be promised is that a
// name just made survives a power cut in those moments: after one, the
// folder holds the old name or the new one, never a half-made one, and the
// file behind the name is complete. Nothing here touches the folder.
base::Status fsyncDir(const std::string&) { return {}; }

base::Result<std::string> absolutePath(const std::string& path) {
  const std::wstring wide = os::widePath(path.empty() ? "." : path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                               nullptr);
    if (n == 0) return failOn("absolute path of", path, os::lastErrorNumber());
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  std::string absolute = os::programPath(full);
  // As cleaned elsewhere: no trailing separator but the one of a drive's root.
  while (absolute.size() > 3 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

base::Result<FileStatus> pathStatus(const std::string& path) { return statusOfPath(path, 0); }

base::Result<FileStatus> linkStatus(const std::string& path) {
  return statusOfPath(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace varnu::platform
