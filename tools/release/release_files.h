// Making the files of a release: signing keys, archives and the signed
// "release.json". Used by the varnu-release tool and by the tests, which
// build real releases with it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnu::tools {

struct SigningKey {
  std::string privatePem;  // PKCS #8 PEM of the Ed25519 private key
  std::string publicKey;   // the raw 32-byte public key as 44 characters of base64
};

base::Result<SigningKey> generateSigningKey();
// The public half of a PEM private key, as 44 characters of base64.
base::Result<std::string> publicKeyOf(std::string_view privatePem);

// The manifest's JSON: {"version":...,"sha256":{name:digest,...}}.
std::string manifestJson(std::string_view version,
                         const std::map<std::string, std::string>& sha256);

// The envelope {"payload":...,"signature":...} over `payload`, signed with
// the Ed25519 key in `privatePem`.
base::Result<std::string> signEnvelope(std::string_view privatePem, std::string_view payload);

// One entry of an archive to build.
struct ArchiveEntry {
  enum Type { kFile, kFolder, kSymlink };
  std::string name;
  std::string bytes;  // the content, or the target of a link
  unsigned mode = 0755;
  Type type = kFile;
};

// A zip archive when `archiveName` ends in ".zip", else a gzip-compressed
// tar archive, of the entries in order.
base::Result<std::string> buildArchive(std::string_view archiveName,
                                       const std::vector<ArchiveEntry>& entries);

// The install archive `archiveName` (a name of the release's table) holding
// `application` and `launcher` under the names its product's installation
// reads them by, in the format the name gives.
base::Result<std::string> packInstallArchive(std::string_view archiveName, std::string application,
                                             std::string launcher);

}  // namespace varnu::tools
