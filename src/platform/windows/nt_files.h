// The Windows file calls the platform layer's Windows files share: names
// opened relative to an open folder handle (the native NtCreateFile, which
// the Win32 calls lack), statuses of handles, removal, renaming and linking
// by handle, folder listings, and the names Windows refuses. For
// platform/windows only.
//
// No reparse point (symbolic link, junction, mount point, or any other) is
// ever followed by these calls: each name is opened as the reparse point
// itself and refused, or reported, as one.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_stream.h"
#include "platform/file_kinds.h"

namespace varnu::platform::win {

// The program's error number of a native status.
int errorOfStatus(NTSTATUS status);

// The error of a name that is a reparse point where none may be: ELOOP, as
// POSIX reports a link that O_NOFOLLOW or RESOLVE_NO_SYMLINKS refuses.
int linkRefusedError();

// Whether Windows lets a program make and use `name` (one element of a
// path): valid UTF-8 (other bytes would turn into another name), none of
// <>:"|?*\ or a control character, no trailing dot or space,
// and not a device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9,
// LPT0-9, COM and LPT with a superscript digit), alone or before an
// extension ("nul.txt", "Com1.tar.gz").
bool allowedName(std::string_view name);

// Opens `name`, a single element (or "" for `dir` itself), relative to the
// folder open as `dir`, with NtCreateFile: the reparse point itself when the
// name is one, case-insensitively as Windows names are, synchronous, shared
// for reading, writing and deletion, not inherited. `created` tells whether
// the open made the file.
struct RelativeOpen {
  ACCESS_MASK access = 0;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE
  ULONG attributes = FILE_ATTRIBUTE_NORMAL;
};
int openRelative(HANDLE dir, std::wstring_view name, const RelativeOpen& how, HANDLE& out,
                 bool* created = nullptr);
// The same for a UTF-8 element, refused (EINVAL) unless allowedName.
int openRelative(HANDLE dir, std::string_view name, const RelativeOpen& how, HANDLE& out,
                 bool* created = nullptr);

// The attributes of an open file (FILE_ATTRIBUTE_*).
int attributesOf(HANDLE file, DWORD& attributes);
// The status of an open file; a handle that is not a file on a disk (a pipe,
// the console, a device) is kOther with nothing else known.
int statusOf(HANDLE file, FileStatus& out);
EntryType entryTypeOf(DWORD attributes, DWORD reparseTag);
bool isReparsePoint(DWORD attributes);

// Read-only attribute from the owner's write bit; folders have none.
int setMode(HANDLE file, FileMode mode);
// The attributes a new file with `mode` is created with.
DWORD attributesForMode(FileMode mode);
// Removes the open file's name (opened with DELETE): at once where the file
// system allows, also when the file is read-only.
int removeByHandle(HANDLE file);
// Renames the open file (opened with DELETE) to `name` in the folder open as
// `folder`, replacing a file there.
int renameByHandle(HANDLE file, HANDLE folder, std::wstring_view name);
// Gives the open file the second name `name` in the folder open as `folder`;
// EEXIST when the name exists.
int linkByHandle(HANDLE file, HANDLE folder, std::wstring_view name);

// The path of an open file with every link resolved, as the program writes
// paths ("C:/work/project", "//server/share/x").
int finalPathOf(HANDLE file, std::string& out);

// Reads a folder's entries batch by batch, without "." and "..", types never
// following links.
class EntryReader {
 public:
  explicit EntryReader(HANDLE dir) : dir_(dir) {}
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // The next entry, or nothing at the end of the folder.
  int next(std::optional<DirEntry>& out);
  // True between batches: every entry read so far was handed out.
  bool atBatchEnd() const { return at_ >= filled_; }
  // Batches read, and whether the last one left room for another record (a
  // batch that did was the last on every file system we know).
  int batches() const { return batches_; }
  bool lastBatchHadRoom() const;

 private:
  HANDLE dir_;
  alignas(8) char buffer_[32768];
  size_t at_ = 0;
  size_t filled_ = 0;
  int batches_ = 0;
  bool end_ = false;
};

}  // namespace varnu::platform::win
