/*
 * Downloads release metadata and archives and checks them before handing them on. `Latest` fetches
 * the envelope, has `verifyEnvelope` prove its signature, and then lets `parseManifest` read the
 * payload. The resulting manifest is what `verifiedArchive` checks an archive's digest against,
 * and `Download` saves those checked bytes under their final name. Downloads share one
 * size-limited fetch, and bodies are held in memory until they have been checked.
 */
#include "release/client.h"

#include <chrono>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/random.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "release/layout.h"
#include "release/products.h"
#include "release/version.h"

namespace varnu::release {

namespace {

constexpr auto kExchangeTimeout = std::chrono::seconds(60);

// Shared by the failures in `verifyEnvelope`, so a malformed envelope and a wrong signature read
// the same to the caller.
base::Unexpected signatureError() { return base::fail("release signature could not be verified"); }

// The value of `key` in a JSON object: the exact spelling first, else one
// that differs only in ASCII case; among equals, the last one.
const base::JsonValue* member(const base::JsonValue& object, std::string_view key) {
  const base::JsonValue* exact = nullptr;
  const base::JsonValue* folded = nullptr;
  // Runs to the end so that later duplicates win. With "Version": "1", "version": "2", "VERSION":
  // "3", the key "version" gives "2", and without the exact spelling it would give "3".
  for (const auto& [name, value] : object.members()) {
    if (name == key) exact = &value;
    else if (base::asciiEqualFold(name, key)) folded = &value;
  }
  return exact ? exact : folded;
}

// A base64 text field of the envelope.
std::optional<std::string> envelopeBytes(const base::JsonValue& envelope, std::string_view key) {
  const base::JsonValue* value = member(envelope, key);
  // A missing field, a non-string and undecodable base64 all come back as `nullopt`.
  if (!value || !value->isString()) return std::nullopt;
  return base::base64Decode(value->text());
}

}  // namespace

Client::Client(ClientSettings settings)
    : settings_(std::move(settings)),
      http_(std::make_unique<net::HttpClient>(net::HttpClientOptions{.timeout = kExchangeTimeout})) {}

Client NewClient() { return Client(releaseSettings()); }

base::Result<std::string> fetchReleaseFile(const Client& client, const base::Context& ctx,
                                           std::string_view name, size_t limit) {
  // The name is appended as it stands, so the base must end in a slash. The header asks caches to
  // check with the server first, which keeps an old "release.json" from being served unnoticed.
  net::HttpRequest request{.method = "GET",
                           .url = client.settings().downloadBase + std::string(name),
                           .headers = {{"Cache-Control", "no-cache"}}};
  std::unique_ptr<net::HttpResponse> response = VARNU_TRY(client.http().send(ctx, request));
  if (response->status() != 200) {
    return base::fail("release download returned HTTP " + std::to_string(response->status()));
  }
  // Reads one byte more than allowed to tell a full body from an oversized one: with a limit of
  // 16,384, a body of that size passes and one of 16,385 is refused.
  std::string body = VARNU_TRY(base::readAll(*response, limit + 1));
  if (body.size() > limit) return base::fail("release download exceeded the size limit");
  return body;
}

base::Result<std::string> verifyEnvelope(std::string_view signingKey, std::string_view envelope) {
  std::optional<std::string> key = base::base64Decode(signingKey);
  // An Ed25519 public key is exactly 32 bytes.
  if (!key || key->size() != 32) return signatureError();
  base::Result<base::JsonValue> parsed = base::parseJson(envelope);
  if (!parsed || !parsed->isObject()) return signatureError();
  std::optional<std::string> payload = envelopeBytes(*parsed, "payload");
  std::optional<std::string> signature = envelopeBytes(*parsed, "signature");
  // The signature covers the decoded payload bytes, not their base64 text or the rest of the
  // envelope. Those same bytes are returned, so what is parsed later is what was signed.
  if (!payload || !signature || !base::verifyEd25519(*key, *payload, *signature)) {
    return signatureError();
  }
  return *payload;
}

base::Result<Manifest> parseManifest(std::string_view payload) {
  auto invalid = [] { return base::fail("signed release metadata is invalid"); };
  base::Result<base::JsonValue> parsed = base::parseJson(payload);
  // A JSON null passes here as if it were an empty object, then fails the completeness check
  // below.
  if (!parsed || !(parsed->isObject() || parsed->isNull())) return invalid();
  Manifest manifest;
  if (parsed->isObject()) {
    if (const base::JsonValue* version = member(*parsed, "version");
        version && !version->isNull()) {
      if (!version->isString()) return invalid();
      manifest.version = version->text();
    }
    if (const base::JsonValue* sums = member(*parsed, "sha256"); sums && !sums->isNull()) {
      if (!sums->isObject()) return invalid();
      for (const auto& [name, value] : sums->members()) {
        if (!value.isString()) return invalid();
        manifest.sha256[name] = value.text();
      }
    }
  }
  // An additional checksum entry makes the count wrong, and one that replaces an expected archive
  // is noticed by the loop below, which looks up each name.
  if (!validVersion(manifest.version) || manifest.sha256.size() != kArchiveNames.size()) {
    return base::fail("signed release metadata is incomplete");
  }
  for (std::string_view name : kArchiveNames) {
    auto it = manifest.sha256.find(std::string(name));
    if (it == manifest.sha256.end() ||
        !base::isHexDigits(it->second, kDigestDigits, base::HexCase::kLower)) {
      return base::fail("signed release checksums are invalid");
    }
  }
  return manifest;
}

base::Result<Manifest> Latest(const Client& client, const base::Context& ctx) {
  std::string envelope = VARNU_TRY(fetchReleaseFile(client, ctx, "release.json",
                                                    kMaxReleaseFileBytes));
  // The signature check has to come before parsing, so unsigned metadata never becomes a
  // `Manifest`.
  std::string payload = VARNU_TRY(verifyEnvelope(client.settings().signingKey, envelope));
  return parseManifest(payload);
}

base::Result<std::string> verifiedArchive(const Client& client, const base::Context& ctx,
                                          const Manifest& manifest, std::string_view name) {
  auto sum = manifest.sha256.find(std::string(name));
  // Checked before the fetch, so an unknown name never becomes part of a URL, and `sum` is known
  // to point at an entry when it is read below.
  if (!isArchiveName(name) || sum == manifest.sha256.end()) {
    return base::fail("select a published release archive");
  }
  std::string archive = VARNU_TRY(fetchReleaseFile(client, ctx, name, kMaxArchiveBytes));
  if (digestBytes(archive) != sum->second) {
    return base::fail(
        "the archive does not match the signed release. Check again for the current release");
  }
  return archive;
}

base::Result<std::string> Download(const Client& client, const base::Context& ctx,
                                   const Manifest& manifest, std::string_view name,
                                   const std::string& directory) {
  std::string folder = VARNU_TRY(platform::absolutePath(directory.empty() ? "." : directory));
  const std::string destination = folder + "/" + std::string(name);
  // Comes before the temporary file is made, so a refused name or a wrong digest leaves the folder
  // untouched. It also checks `name` before `destination` is used.
  std::string archive = VARNU_TRY(verifiedArchive(client, ctx, manifest, name));
  // The temporary name goes on every way out (TempFile's destructor); the
  // link gives the complete file its name, and never over an existing one.
  platform::TempFile temp = VARNU_TRY(platform::createTempFile(folder, ".varnu-download-*"));
  // The content must be completely written and closed before the link, or the final name could
  // show a partial archive.
  VARNU_CHECK(platform::writeSyncClose(temp.takeFile(), temp.path(), archive));
  VARNU_CHECK(platform::publishByLink(temp.path(), destination));
  return destination;
}

}  // namespace varnu::release
