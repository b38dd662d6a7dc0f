// DirStream: the owner of an open directory listing, closed on every way out.
//
//   DirStream dir = VARNU_TRY(DirStream::open(folder));
//   while (auto entry = VARNU_TRY(dir.next())) {
//     if (entry->type == EntryType::kDirectory) ...
//   }
//
// Entries come in the file system's order, without "." and "..". Their types
// never follow links: a link is kSymlink whatever it points to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/fd.h"
#include "platform/file_kinds.h"

namespace varnu::platform {

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kOther;
};

class DirStream {
 public:
  // Lists the folder at `path`. Errors read "list PATH: reason".
  static base::Result<DirStream> open(const std::string& path);
  // Lists the folder open as `dir` (opened as OpenMode::kReadFolder). Errors
  // read "WHAT: reason".
  static base::Result<DirStream> adopt(UniqueFd dir, std::string what);

  DirStream(DirStream&& other) noexcept;
  DirStream& operator=(DirStream&& other) noexcept;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream();

  // The next entry, or nothing at the end. An entry whose type the file system
  // does not report is queried without following links; one that vanished
  // meanwhile is skipped.
  base::Result<std::optional<DirEntry>> next();

 private:
  // `dir` is the system's open listing (a DIR* of <dirent.h> on POSIX),
  // which only the implementation knows.
  DirStream(void* dir, std::string what) : dir_(dir), what_(std::move(what)) {}
  void* dir_ = nullptr;
  std::string what_;
};

// How much listFolder reads.
enum class Listing {
  kWhole,  // every entry; a type the file system does not report is queried
  kQuick,  // the entries up to the first batch that is not full (at most 16),
           // without entries of unreported type
};

// Appends the entries of the folder open as `dir` (as OpenMode::kReadFolder)
// to `out`, in the file system's order, without "." and "..", types never
// following links; `dir` stays open and owned by the caller. kQuick costs one
// system call for most folders: a look for callers that handle a name it
// leaves out another way. Errors read "list folder: reason"; the entries read
// before an error stay in `out`.
base::Status listFolder(int dir, std::vector<DirEntry>& out, Listing how = Listing::kWhole);

}  // namespace varnu::platform
