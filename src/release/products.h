// What a release publishes and what an installation holds: the archive name
// table, this build's platform archive, and the product table.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnu::release {

// The only names a release may list and a user may fetch, in table order.
inline constexpr std::array<std::string_view, 6> kArchiveNames = {
    "varnu-windows-amd64.zip",        "varnu-linux-amd64.tar.gz",
    "varnu-macos-amd64.tar.gz",       "varnu-macos-arm64.tar.gz",
    "varnu-studio-windows-amd64.zip", "varnu-vscode.vsix",
};

bool isArchiveName(std::string_view name);

// The command-line program's archive for the platform of this build, or
// "there is no published CLI package for this platform".
base::Result<std::string> platformArchive();

// One installable product: the archive it comes in and the two files that
// archive must hold.
struct ProductSpec {
  std::string product;
  std::string archive;
  std::string application;  // also the launcher's name once installed
  std::string launcher;     // the launcher's name inside the archive
};

// The product whose programs `archive` (a name of the table) holds, with
// their names as the system the archive is built for spells them; the editor
// package and names outside the table are no install archive.
base::Result<ProductSpec> archiveInstallSpec(std::string_view archive);

// The product table: `cli` on every platform with a command-line archive,
// `desktop` on Windows x64 only.
base::Result<ProductSpec> productInstallSpec(std::string_view product);

}  // namespace varnu::release
