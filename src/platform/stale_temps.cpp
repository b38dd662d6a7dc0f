#include "platform/stale_temps.h"

#include <vector>

#include "base/quote.h"
#include "platform/dir_stream.h"
#include "platform/fd_io.h"
#include "platform/file_calls.h"

namespace varnu::platform {

namespace {

// True when the file `named` describes is the one open as `open`.
bool sameFile(const FileStatus& named, const FileStatus& open) {
  return named.identity == open.identity;
}

base::Result<FileStatus> openStatus(int fd, const std::string& path) {
  FileStatus st;
  if (int err = sys::statusOf(fd, st)) {
    return base::fail(base::errnoError("stat " + base::quote(path), err));
  }
  return st;
}

}  // namespace

base::Result<LockedTempFile> createLockedTempFile(const std::string& dir,
                                                  std::string_view pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempFile file = VARNU_TRY(createTempFile(dir, pattern));
    // Only a sweep holds a fresh temporary's lock, and only for a moment.
    bool locked = false;
    if (int err = sys::lockFile(file.fd(), true, locked)) {
      return base::fail(base::errnoError("lock " + base::quote(file.path()), err));
    }
    FileStatus mine = VARNU_TRY(openStatus(file.fd(), file.path()));
    auto named = linkStatus(file.path());
    if (!named && !base::errorIs(named.error(), base::ErrorKind::kNotFound)) {
      return base::fail(std::move(named).error());
    }
    if (!named || !sameFile(*named, mine)) {
      // A sweep took the name before the lock: it is not ours to remove.
      file.release();
      continue;
    }
    int second = -1;
    if (int err = sys::duplicate(file.fd(), second)) {
      return base::fail(base::errnoError("dup", err));
    }
    return LockedTempFile{UniqueFd(second), std::move(file)};
  }
  return base::fail("create temporary file in " + base::quote(dir) + ": swept repeatedly");
}

base::Status sweepStaleTemporaries(const std::string& dir, std::string_view pattern) {
  auto listing = DirStream::open(dir);
  if (!listing) {
    if (base::errorIs(listing.error(), base::ErrorKind::kNotFound)) return {};
    return base::fail(std::move(listing).error());
  }
  std::vector<std::string> candidates;
  while (auto entry = VARNU_TRY(listing->next())) {
    if (entry->type == EntryType::kRegular && madeFromPattern(entry->name, pattern)) {
      candidates.push_back(dir + "/" + entry->name);
    }
  }
  for (const std::string& path : candidates) {
    auto opened = openFile(path, OpenMode::kReadPlain);
    if (!opened) {
      if (base::errorIs(opened.error(), base::ErrorKind::kNotFound)) continue;  // renamed away
      return base::fail(std::move(opened).error());
    }
    bool locked = false;
    if (int err = sys::lockFile(opened->get(), false, locked)) {
      return base::fail(base::errnoError("lock " + base::quote(path), err));
    }
    if (!locked) continue;  // a live writer's
    // Still the file that was locked: a writer holds its lock through the
    // rename, so the name cannot move while we hold it.
    FileStatus held = VARNU_TRY(openStatus(opened->get(), path));
    auto named = linkStatus(path);
    if (!named || !sameFile(*named, held)) continue;
    VARNU_CHECK(removeIfPresent(path));
  }
  return {};
}

}  // namespace varnu::platform
