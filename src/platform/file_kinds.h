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

// What the program asks of a file's status.
struct FileStatus {
  EntryType type = EntryType::kOther;
  FileMode mode = 0;  // the permission bits only
  int64_t size = 0;
};

enum class OpenMode {
  kRead,              // an existing file, for reading
  kReadFolder,        // an existing folder, for listing
  kCreateNew,         // for writing; refused when the name exists
  kCreateOrTruncate,  // for writing; made, or emptied when it exists
};

}  // namespace varnu::platform
