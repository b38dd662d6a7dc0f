/*
 * Converts the installation record to and from JSON through one shared field table, so writer and
 * reader agree on the keys. Reading checks the file's type and size before decoding, and the
 * values before returning them.
 */
#include "release/installed_release.h"

#include "base/random.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "release/layout.h"
#include "release/version.h"

namespace varnu::release {

const base::RecordCodec<installedRelease>& installedRelease::jsonCodec() {
  // Built once, on the first call. The keys are the on-disk format, so changing one breaks the
  // match with records already written.
  static const auto codec = base::RecordCodec<installedRelease>("installedRelease")
                                .field("product", &installedRelease::Product)
                                .field("version", &installedRelease::Version)
                                .field("applicationSha256", &installedRelease::ApplicationSHA)
                                .field("launcherSha256", &installedRelease::LauncherSHA);
  return codec;
}

base::Result<installedRelease> readInstalledRelease(const std::string& path,
                                                    std::string_view product) {
  auto invalid = [] { return base::fail("invalid managed installation record"); };
  platform::FileStatus st = VARNU_TRY(platform::linkStatus(path));
  if (st.type != platform::EntryType::kRegular) return invalid();
  platform::UniqueFd file = VARNU_TRY(platform::openFile(path, platform::OpenMode::kReadPlain));
  // Bounded on what is read, not on the look: the file may have grown since.
  std::string text = VARNU_TRY(platform::readUpTo(file.get(), kMaxRecordBytes + 1));
  // The extra byte read reveals an oversized file: 1024 bytes pass, while a longer file yields
  // 1025 and is refused.
  if (text.size() > kMaxRecordBytes) return invalid();
  installedRelease record;
  if (!base::decodeJson(text, record)) return invalid();
  // Digests are later compared as plain strings, so an upper-case one would never match.
  if (record.Product != product || !validVersion(record.Version) ||
      !base::isHexDigits(record.ApplicationSHA, kDigestDigits, base::HexCase::kLower) ||
      !base::isHexDigits(record.LauncherSHA, kDigestDigits, base::HexCase::kLower)) {
    return invalid();
  }
  return record;
}

// Checks nothing: values the reader would refuse are encoded all the same.
std::string encodeInstalledRelease(const installedRelease& record) {
  return base::encodeJson(record);
}

}  // namespace varnu::release
