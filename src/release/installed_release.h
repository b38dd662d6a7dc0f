// The installation record "current.json": which version of a product is
// current, and the digests of its application and launcher.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_codec.h"

namespace varnu::release {

struct installedRelease {
  std::string Product;
  std::string Version;
  std::string ApplicationSHA;
  std::string LauncherSHA;

  static const base::RecordCodec<installedRelease>& jsonCodec();
};

// Records above this size are refused unread.
inline constexpr size_t kMaxRecordBytes = 1024;

// Reads the record at `path`. A failure to look at or open it comes back as
// it is (a missing record is of kind kNotFound); a record that is not a
// regular file of at most kMaxRecordBytes, does not decode, names another
// product or holds a bad version or digest fails with "invalid managed
// installation record".
base::Result<installedRelease> readInstalledRelease(const std::string& path,
                                                    std::string_view product);

// The record as compact JSON without a trailing newline.
std::string encodeInstalledRelease(const installedRelease& record);

}  // namespace varnu::release
