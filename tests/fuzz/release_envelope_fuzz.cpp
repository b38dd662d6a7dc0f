// Fuzzes the reading of "release.json" from the download server: the signed
// envelope with its Ed25519 check, and the manifest inside it. No mutation
// keeps a valid signature, so the manifest reader also gets the input itself.
// Whatever is accepted keeps the invariants update and install rely on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/random.h"
#include "fuzz_check.h"
#include "release/client.h"
#include "release/layout.h"
#include "release/products.h"
#include "release/version.h"

namespace {

// The public half of the key that signed corpus/release_envelope/envelope;
// its private half was not kept.
constexpr std::string_view kSigningKey = "AB/oiGn8fq0KAFL6cHLmE8VNZ6y66OQxefjOLnaBa68=";

void checkManifest(const varnu::base::Result<varnu::release::Manifest>& manifest) {
  using namespace varnu::release;
  if (!manifest) return;
  FUZZ_CHECK(validVersion(manifest->version));
  FUZZ_CHECK(manifest->sha256.size() == kArchiveNames.size());
  for (std::string_view name : kArchiveNames) {
    auto sum = manifest->sha256.find(std::string(name));
    FUZZ_CHECK(sum != manifest->sha256.end() &&
               varnu::base::isHexDigits(sum->second, kDigestDigits, varnu::base::HexCase::kLower));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto payload = release::verifyEnvelope(kSigningKey, input)) {
    checkManifest(release::parseManifest(*payload));
  }
  // A key of any length but 32 bytes proves nothing.
  FUZZ_CHECK(!release::verifyEnvelope(kSigningKey.substr(4), input));
  checkManifest(release::parseManifest(input));
  return 0;
}
