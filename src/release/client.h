// The release client: fetches the signed release metadata and archives from
// the download server and proves them against the release signing key.
//
//   release::Client client = release::NewClient();
//   release::Manifest latest = VARNU_TRY(release::Latest(client, ctx));
//   std::string saved = VARNU_TRY(release::Download(client, ctx, latest, name, dir));
//
// Nothing fetched is used before it is proven: the metadata by its Ed25519
// signature, an archive by the signed SHA-256 the metadata lists for it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace varnu::release {

// Where releases come from and who signs them: build settings.
struct ClientSettings {
  std::string downloadBase;  // an URL ending in "/downloads/"; names are appended
  std::string signingKey;    // the Ed25519 public key, 44 characters of base64
};

// The settings of this build (the program's build settings, or a test
// build's own).
ClientSettings releaseSettings();

class Client {
 public:
  explicit Client(ClientSettings settings);

  const ClientSettings& settings() const { return settings_; }
  net::HttpClient& http() const { return *http_; }

 private:
  ClientSettings settings_;
  // Its own client, not the Studio one: its own time limit and connections.
  std::unique_ptr<net::HttpClient> http_;
};

// The client of this build's settings.
Client NewClient();

// The signed content of "release.json": the version and the SHA-256 of each
// archive of the name table (64 lower-case hexadecimal digits).
struct Manifest {
  std::string version;
  std::map<std::string, std::string> sha256;
};

inline constexpr size_t kMaxReleaseFileBytes = 16'384;
inline constexpr size_t kMaxArchiveBytes = 33'554'432;

// GETs the download base followed by `name`, at most `limit` bytes.
base::Result<std::string> fetchReleaseFile(const Client& client, const base::Context& ctx,
                                           std::string_view name, size_t limit);

// The payload bytes of a signed envelope, once the signature over them is
// proven under `signingKey` (base64); else "release signature could not be
// verified".
base::Result<std::string> verifyEnvelope(std::string_view signingKey, std::string_view envelope);

// Decodes and validates a signed payload.
base::Result<Manifest> parseManifest(std::string_view payload);

// The current signed release.
base::Result<Manifest> Latest(const Client& client, const base::Context& ctx);

// The bytes of the archive `name`, proven against the manifest's checksum.
base::Result<std::string> verifiedArchive(const Client& client, const base::Context& ctx,
                                          const Manifest& manifest, std::string_view name);

// Saves the verified archive `name` into `directory` and returns its absolute
// path. An existing file of that name is never replaced, and nothing is left
// behind on failure.
base::Result<std::string> Download(const Client& client, const base::Context& ctx,
                                   const Manifest& manifest, std::string_view name,
                                   const std::string& directory);

}  // namespace varnu::release
