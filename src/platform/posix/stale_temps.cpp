#include "platform/stale_temps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/quote.h"
#include "platform/dir_stream.h"
#include "platform/posix/file_kinds.h"

namespace varnu::platform {

namespace {

// True when the file `named` describes is the one whose fstat is `open`.
bool sameFile(const FileStatus& named, const struct stat& open) {
  return named.identity == statusOf(open).identity;
}

// flock that retries an interrupted call; the errno of a failure otherwise.
int lockFile(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

base::Result<LockedTempFile> createLockedTempFile(const std::string& dir,
                                                  std::string_view pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempFile file = VARNU_TRY(createTempFile(dir, pattern));
    // Only a sweep holds a fresh temporary's lock, and only for a moment.
    if (int err = lockFile(file.fd(), LOCK_EX); err != 0) {
      return base::fail(base::errnoError("lock " + base::quote(file.path()), err));
    }
    struct stat mine {};
    if (::fstat(file.fd(), &mine) != 0) {
      return base::fail(base::errnoError("stat " + base::quote(file.path()), errno));
    }
    auto named = linkStatus(file.path());
    if (!named && !base::errorIs(named.error(), base::ErrorKind::kNotFound)) {
      return base::fail(std::move(named).error());
    }
    if (!named || !sameFile(*named, mine)) {
      // A sweep took the name before the lock: it is not ours to remove.
      file.release();
      continue;
    }
    int second = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 3);
    if (second < 0) return base::fail(base::errnoError("dup", errno));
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
    int err = lockFile(opened->get(), LOCK_EX | LOCK_NB);
    if (err == EWOULDBLOCK) continue;  // a live writer's
    if (err != 0) return base::fail(base::errnoError("lock " + base::quote(path), err));
    // Still the file that was locked: a writer holds its lock through the
    // rename, so the name cannot move while we hold it.
    struct stat locked {};
    if (::fstat(opened->get(), &locked) != 0) {
      return base::fail(base::errnoError("stat " + base::quote(path), errno));
    }
    auto named = linkStatus(path);
    if (!named || !sameFile(*named, locked)) continue;
    VARNU_CHECK(removeIfPresent(path));
  }
  return {};
}

}  // namespace varnu::platform
