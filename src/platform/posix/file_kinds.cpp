/*
 * Translates between the program's file words and POSIX: an open mode becomes open(2) flags, and a
 * stat record becomes a FileStatus whose type is read from the mode bits.
 */
#include "platform/posix/file_kinds.h"

#include <fcntl.h>

namespace varnu::platform::posix {

int openFlags(OpenMode how) {
  switch (how) {
    case OpenMode::kRead: return O_RDONLY | O_NOCTTY;
    // O_NOFOLLOW refuses a symlink as the last component; O_NONBLOCK keeps the open of a FIFO
    // without a writer from waiting.
    case OpenMode::kReadPlain: return O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    case OpenMode::kReadFolder: return O_RDONLY | O_DIRECTORY;
    case OpenMode::kCreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY;
    case OpenMode::kCreateOrTruncate: return O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY;
  }
  return O_RDONLY;
}

EntryType entryTypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kSymlink;
  return EntryType::kOther;
}

FileStatus statusOf(const struct stat& st) {
  // Unsigned arithmetic: wraps rather than overflows far outside the range.
  const auto modified =
      static_cast<int64_t>(static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                           static_cast<uint64_t>(st.st_mtim.tv_nsec));
  // An st_mode of 0100644 gives kRegular and mode 0644; 2 s and 5 ns give 2000000005.
  return {.type = entryTypeOfMode(st.st_mode),
          .mode = static_cast<FileMode>(st.st_mode & 07777),
          .size = static_cast<int64_t>(st.st_size),
          .identity = {.device = static_cast<uint64_t>(st.st_dev),
                       .number = static_cast<uint64_t>(st.st_ino)},
          .modifiedNanos = modified};
}

}  // namespace varnu::platform::posix
