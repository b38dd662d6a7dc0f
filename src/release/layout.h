// The managed installation on disk, shared by `install`, `uninstall` and the
// launcher: the names under the root and the checks every path passes before
// it is trusted.
//
//   root/.varnu-cli.lock             the product's lock file
//   root/cli/current.json            the installation record (0600)
//   root/cli/varnu                   the launcher, under the application's name (0700)
//   root/cli/versions/0.4.81-<sha>/varnu   one folder per installed version (0700)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fd.h"

namespace varnu::release {

inline constexpr const char* kRecordFile = "current.json";
inline constexpr const char* kVersionsFolder = "versions";

// The size bound of an executable, in an archive and on disk.
inline constexpr size_t kMaxExecutableBytes = 50'331'648;

// ".varnu-" PRODUCT ".lock", in the root.
std::string lockFileName(std::string_view product);
// VERSION "-" DIGEST, in "versions".
std::string versionFolderName(std::string_view version, std::string_view applicationSha);

// Checks that `path` is a real folder (a link to one is not), after making it
// (0700) when `create` is set and it is missing. A failure to look at it is
// returned as it is; anything but a folder fails with "PATH must be a managed
// directory".
base::Status managedDirectory(const std::string& path, bool create);

// Opens `path` for reading when it is a regular file itself: a folder, link,
// pipe, socket or device fails with "PATH must be a regular file".
base::Result<platform::UniqueFd> openInstallFile(const std::string& path);

// The SHA-256 of an installed file as 64 lower-case hexadecimal digits; a
// file above kMaxExecutableBytes fails with "installed executable exceeds the
// size limit".
base::Result<std::string> installedDigest(const std::string& path);
// The same for an installed file open as `fd`, read from its start.
base::Result<std::string> installedDigest(int fd);

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, the form of
// every digest here (base::isHexDigits(text, kDigestDigits, HexCase::kLower)
// checks it).
std::string digestBytes(std::string_view bytes);
inline constexpr size_t kDigestDigits = 64;

}  // namespace varnu::release
