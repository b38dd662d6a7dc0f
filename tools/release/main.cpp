// varnu-release: makes a signed release from the built programs.
//
//   varnu-release keygen KEY.pem
//       writes a new Ed25519 private key (0600) and prints its public key,
//       the value of the VARNU_RELEASE_PUBLIC_KEY build setting
//   varnu-release pack ARCHIVE APPLICATION LAUNCHER
//       writes an install archive of the release (e.g. varnu-linux-amd64.tar.gz,
//       or varnu-windows-amd64.zip from the Windows build's varnu.exe and
//       varnu-launcher.exe), holding the two programs under the names its
//       installation reads them by; the archive's name chooses format and names
//   varnu-release sign KEY.pem VERSION FOLDER
//       writes FOLDER/release.json over the SHA-256 of every published archive,
//       all of which FOLDER must hold
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/atomic_save.h"
#include "platform/files.h"
#include "release/layout.h"
#include "release/products.h"
#include "release/version.h"
#include "release_files.h"

namespace varnu::tools {
namespace {

constexpr const char* kUsage =
    "usage: varnu-release keygen KEY.pem\n"
    "       varnu-release pack ARCHIVE APPLICATION LAUNCHER\n"
    "       varnu-release sign KEY.pem VERSION FOLDER\n";

base::Status keygen(const std::string& keyFile) {
  SigningKey key = VARNU_TRY(generateSigningKey());
  VARNU_CHECK(platform::saveFileAtomically(keyFile, key.privatePem, {.mode = 0600}));
  std::printf("%s\n", key.publicKey.c_str());
  return {};
}

base::Status pack(const std::string& archive, const std::string& application,
                  const std::string& launcher) {
  // The file name alone decides the format and the names inside (rfind gives
  // npos, and npos + 1 is 0, without a '/').
  std::string name = archive.substr(archive.rfind('/') + 1);
  std::string applicationBytes = VARNU_TRY(platform::readFile(application));
  std::string launcherBytes = VARNU_TRY(platform::readFile(launcher));
  std::string bytes = VARNU_TRY(
      packInstallArchive(name, std::move(applicationBytes), std::move(launcherBytes)));
  return platform::saveFileAtomically(archive, bytes, {.mode = 0644});
}

base::Status sign(const std::string& keyFile, const std::string& version,
                  const std::string& folder) {
  if (!release::validVersion(version)) return base::fail("not a release version: " + version);
  std::string pem = VARNU_TRY(platform::readFile(keyFile));
  std::map<std::string, std::string> sums;
  for (std::string_view name : release::kArchiveNames) {
    std::string path = folder + "/" + std::string(name);
    sums[std::string(name)] = release::digestBytes(VARNU_TRY(platform::readFile(path)));
  }
  std::string envelope = VARNU_TRY(signEnvelope(pem, manifestJson(version, sums)));
  return platform::saveFileAtomically(folder + "/release.json", envelope, {.mode = 0644});
}

base::Status run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 4 && args[0] == "pack") return pack(args[1], args[2], args[3]);
  if (args.size() == 4 && args[0] == "sign") return sign(args[1], args[2], args[3]);
  return base::fail(kUsage);
}

}  // namespace
}  // namespace varnu::tools

int main(int argc, char** argv) {
  varnu::base::Status status = varnu::tools::run({argv + 1, argv + argc});
  if (status) return 0;
  std::fprintf(stderr, "varnu-release: %s\n", status.error().message().c_str());
  return 1;
}
