// The locked npm archives of a project, fetched by us rather than by npm:
// only from the public npm registry over HTTPS, each proven against the
// SHA-512 integrity of the lockfile before npm sees it, within a budget of
// archives and bytes; and the lockfile rewritten to install from them offline.
//
//   VARNU_CHECK(stageArchives(ctx, inputs, workspace, "x64"));
//   // workspace/archives/<128 hex digits>.tgz, package.json, package-lock.json
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "net/http_client.h"
#include "project/verify/npm_inputs.h"

namespace varnu::project {

inline constexpr size_t kNPMArchiveCountLimit = 300;
inline constexpr int64_t kNPMDownloadBudget = 134217728;  // 128 MiB
inline constexpr int64_t kNPMArchiveLimit = 33554432;     // 32 MiB

// The host name of the public npm registry (a build setting), the one place
// archives may come from.
std::string_view npmRegistryHost();

// Downloads every locked registry archive into `workspace`/archives under
// its digest's name and rewrites package.json and package-lock.json there to
// install from those files; `cpu` is npm's name of the image's processor
// ("x64", "arm64"). Optional packages for another platform are left for npm
// to skip. Every entry is checked, and the archives counted, before the first
// download, so a refused entry means nothing was fetched. `registryHost` is
// the build's registry outside tests.
base::Status stageArchives(const base::Context& ctx, const npmDependencyInputs& inputs,
                           const std::string& workspace, std::string_view cpu,
                           std::string_view registryHost = npmRegistryHost());

// GETs `url` into the new file `target` (0600), at most `limit` bytes, and
// checks the bytes against the 64-byte SHA-512 `digest`. Gives the size.
base::Result<int64_t> downloadNPMArchive(const base::Context& ctx, net::HttpClient& client,
                                         const std::string& url, const std::string& target,
                                         int64_t limit, std::string_view digest);

// Whether a lockfile platform list (`os`, `cpu`, `libc`) admits `value`: a
// missing, empty or malformed list does; "!value" refuses at once; otherwise
// one of the positive entries must be `value` or "any".
bool npmPlatformMatches(const base::JsonValue* list, std::string_view value);

// The 64 bytes of the first "sha512-" part of an integrity text whose rest is
// padded base64 of exactly 64 bytes.
std::optional<std::string> npmArchiveDigest(std::string_view integrity);

}  // namespace varnu::project
