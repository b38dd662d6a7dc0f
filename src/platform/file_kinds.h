// The program's words for files: their kind, permission bits, status, and the
// ways one is opened. Code above the platform layer speaks only these; each
// platform maps them onto its own calls.
//
//   FileStatus st = VARNU_TRY(root.status("src"));
//   if (st.type == EntryType::kDirectory) ...
//   UniqueFd f = VARNU_TRY(openFile(path, OpenMode::kCreateNew, 0600));
#pragma once

#include <cstdint>

namespace varnu::platform {

enum class EntryType { kRegular, kDirectory, kSymlink, kOther };

// Permission bits as the program writes them (0644, 0755): read, write and
// execute for the owner, the group and everyone else.
using FileMode = unsigned int;

// The file object behind a name, apart from its names: the same through a
// rename or a second hard link, different for any two files that exist at
// the same time. Opaque numbers, to compare or to write down.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What the program asks of a file's status.
struct FileStatus {
  EntryType type = EntryType::kOther;
  FileMode mode = 0;  // the permission bits only
  int64_t size = 0;
  FileIdentity identity;
  // The last change of the content, in nanoseconds since 1970 (wrapping for
  // times far outside the 64-bit range).
  int64_t modifiedNanos = 0;
};

enum class OpenMode {
  kRead,              // an existing file, for reading
  // An existing file for reading, refused when its own name is a link; the
  // open never waits (on a FIFO or a device) and never makes a terminal the
  // controlling one. For names that were looked at as regular files, which
  // may have been swapped since: callers check the opened file's type.
  kReadPlain,
  kReadFolder,        // an existing folder, for listing
  kCreateNew,         // for writing; refused when the name exists
  kCreateOrTruncate,  // for writing; made, or emptied when it exists
};

}  // namespace varnu::platform
