// Folder listings on Windows: batches of FILE_FULL_DIR_INFO, whose attributes
// (and reparse tags) give every entry its type without a further query.
#include "platform/dir_stream.h"

#include <cerrno>
#include <utility>

#include "base/quote.h"
#include "os/windows/handles.h"
#include "os/windows/text.h"
#include "platform/windows/nt_files.h"

namespace varnu::platform {

namespace {

// What DirStream's opaque pointer holds.
struct FolderListing {
  explicit FolderListing(UniqueFd folder)
      : dir(std::move(folder)), reader(os::handleOf(dir.get())) {}
  UniqueFd dir;
  win::EntryReader reader;
};

FolderListing* listing(void* dir) { return static_cast<FolderListing*>(dir); }

// 0 when `dir` is a folder, else the error number.
int checkFolder(int dir) {
  DWORD attributes = 0;
  if (int err = win::attributesOf(os::handleOf(dir), attributes)) return err;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
}

}  // namespace

base::Status listFolder(int dir, std::vector<DirEntry>& out, Listing how) {
  constexpr int kQuickBatches = 16;
  // On the stack: a call owns its buffer and leaves nothing behind.
  win::EntryReader reader(os::handleOf(dir));
  for (;;) {
    // The quick look does not pay a last call to learn that the folder
    // ended: a batch with room left for another record was the last. Past a
    // few batches a large folder is left to the caller's other way.
    if (how == Listing::kQuick && reader.batches() > 0 && reader.atBatchEnd() &&
        (reader.lastBatchHadRoom() || reader.batches() == kQuickBatches)) {
      return {};
    }
    std::optional<DirEntry> entry;
    if (int err = reader.next(entry)) return base::fail(base::errnoError("list folder", err));
    if (!entry) return {};
    out.push_back(std::move(*entry));
  }
}

base::Result<DirStream> DirStream::open(const std::string& path) {
  std::string what = "list " + base::quote(path);
  HANDLE folder = CreateFileW(os::widePath(path).c_str(),
                              FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return base::fail(base::errnoError(what, os::lastErrorNumber()));
  }
  return adopt(UniqueFd(os::descriptorOf(folder)), std::move(what));
}

base::Result<DirStream> DirStream::adopt(UniqueFd dir, std::string what) {
  if (int err = checkFolder(dir.get())) return base::fail(base::errnoError(what, err));
  return DirStream(new FolderListing(std::move(dir)), std::move(what));
}

DirStream::DirStream(DirStream&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), what_(std::move(other.what_)) {}

DirStream& DirStream::operator=(DirStream&& other) noexcept {
  if (this != &other) {
    delete listing(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
    what_ = std::move(other.what_);
  }
  return *this;
}

DirStream::~DirStream() { delete listing(dir_); }

base::Result<std::optional<DirEntry>> DirStream::next() {
  std::optional<DirEntry> entry;
  if (int err = listing(dir_)->reader.next(entry)) {
    return base::fail(base::errnoError(what_, err));
  }
  return entry;
}

}  // namespace varnu::platform
