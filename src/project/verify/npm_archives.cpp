/*
 * Turns a checked npm lockfile into a folder that npm can install from without a network.
 * stageArchives first walks the lockfile's packages, refusing bad entries, pointing "resolved" at
 * local files and collecting the archives to fetch. It then downloads these one after another
 * under a shared byte budget, hashing each while it is written and comparing the result with the
 * lockfile's digest. The rewritten manifest and lockfile are written last, once the downloads have
 * passed, and file modes are opened up for the container's user.
 */
#include "project/verify/npm_archives.h"

#include <chrono>

#include "base/base64.h"
#include "base/clean_path.h"
#include "base/digest.h"
#include "base/random.h"
#include "base/unicode.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/tree.h"

namespace varnu::project {

namespace {

using std::chrono::seconds;

// What the rewritten package.json keeps of the manifest: enough for npm to
// check the lockfile against it, nothing that runs.
constexpr std::string_view kManifestMembers[] = {
    "name",         "version",         "peerDependenciesMeta", "dependencies",
    "devDependencies", "optionalDependencies", "peerDependencies"};

bool flag(const npmDocument& doc, std::string_view name) {
  const base::JsonValue* value = npmMember(doc, name);
  return value && value->type() == base::JsonValue::Type::kBool && value->asBool();
}

std::string text(const npmDocument& doc, std::string_view name) {
  const base::JsonValue* value = npmMember(doc, name);
  return value && value->isString() ? value->text() : std::string();
}

// "node_modules/..." in clean form, nothing that could leave the folder or
// name a drive or stream.
bool validPackageKey(std::string_view key) {
  // The clean form must equal the key itself: "node_modules/a/../b" cleans to "node_modules/b" and
  // is refused. The set of forbidden characters has an explicit length of 3 because a plain
  // literal would end at its NUL.
  return key.starts_with("node_modules/") && base::cleanPath(key) == key &&
         key.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos;
}

// An https URL of exactly the registry host (no port, no user), with a path
// to a .tgz and no query or fragment at all. Anything unusual is refused
// rather than interpreted.
bool registryURL(std::string_view url, std::string_view registryHost) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f ||
        c == '\\') {
      return false;
    }
  }
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() ||
      !base::asciiEqualFold(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  // Everything up to the first slash has to equal the host, so "host:443" and "user@host" fail for
  // the host "host". The scheme is matched in either case, the host byte for byte.
  std::string_view rest = url.substr(kScheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(0, slash) != registryHost) return false;
  std::string_view path = rest.substr(slash);
  return path.find_first_of("?#") == std::string_view::npos && path.ends_with(".tgz");
}

std::string encodeDocument(const npmDocument& doc) {
  base::JsonWriter writer;
  writer.beginObject();
  for (const auto& [name, value] : doc) {
    writer.key(name);
    writer.value(value);
  }
  writer.endObject();
  return writer.take();
}

base::Status writeWorkspaceFile(const std::string& path, std::string_view bytes) {
  // Truncates because PrepareNPM has already copied the project's own two files to these paths.
  platform::UniqueFd file =
      VARNU_TRY(platform::openFile(path, platform::OpenMode::kCreateOrTruncate, 0644));
  return platform::writeSyncClose(std::move(file), path, bytes, {.mode = 0644, .sync = false});
}

// The manifest and lockfile npm installs from: the manifest's declarations,
// and a version 3 lockfile of the rewritten packages, both with sorted keys.
base::Status writeManifests(const npmDependencyInputs& inputs,
                            const std::map<std::string, npmDocument>& packages,
                            const std::string& workspace) {
  npmDocument manifest;
  for (std::string_view name : kManifestMembers) {
    if (const base::JsonValue* value = npmMember(inputs.manifest, name)) {
      manifest.emplace(std::string(name), *value);
    }
  }
  base::JsonWriter lock;
  lock.beginObject();
  lock.key("lockfileVersion");
  // A version 2 input becomes 3 as well: "packages" is carried over, and the older "dependencies"
  // tree that version 2 also holds is dropped.
  lock.integer(3);
  lock.key("packages");
  lock.beginObject();
  for (const auto& [key, entry] : packages) {
    lock.key(key);
    lock.raw(encodeDocument(entry));
  }
  lock.endObject();
  lock.endObject();
  VARNU_CHECK(writeWorkspaceFile(workspace + "/package.json", encodeDocument(manifest)));
  return writeWorkspaceFile(workspace + "/package-lock.json", lock.str());
}

}  // namespace

std::string_view npmRegistryHost() { return VARNU_NPM_REGISTRY_HOST; }

bool npmPlatformMatches(const base::JsonValue* list, std::string_view value) {
  if (!list || !list->isArray()) return true;
  for (const base::JsonValue& entry : list->items()) {
    // One entry that is not text makes the whole list malformed, and this is settled before any
    // entry is judged: ["!linux", 5] admits "linux". A wrong yes costs a download; a wrong no
    // would leave npm without the archive.
    if (!entry.isString()) return true;
  }
  bool positive = false, matched = false;
  // For "linux", ["darwin", "linux"] matches, ["darwin"] does not, and ["!win32"] does since it
  // has no positive entry. ["linux", "!linux"] is refused, because a refusal returns at once even
  // after a match.
  for (const base::JsonValue& entry : list->items()) {
    std::string_view name = entry.text();
    if (name.starts_with('!')) {
      if (name.substr(1) == value) return false;
      continue;
    }
    positive = true;
    matched = matched || name == value || name == "any";
  }
  return !positive || matched;
}

std::optional<std::string> npmArchiveDigest(std::string_view integrity) {
  std::string_view rest = integrity;
  while (!rest.empty()) {
    rest = base::trimSpace(rest);
    size_t end = 0;
    while (end < rest.size()) {
      base::DecodedRune r = base::decodeRune(rest.substr(end));
      if (base::isSpace(r.rune)) break;
      end += static_cast<size_t>(r.width);
    }
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!part.starts_with("sha512-")) continue;
    std::optional<std::string> digest = base::base64Decode(part.substr(7));
    // A part that does not decode, or has another length, does not end the search; a later
    // "sha512-" part may still serve.
    if (digest && digest->size() == 64) return digest;
  }
  return std::nullopt;
}

base::Result<int64_t> downloadNPMArchive(const base::Context& ctx, net::HttpClient& client,
                                         const std::string& url, const std::string& target,
                                         int64_t limit, std::string_view digest) {
  auto response = client.send(ctx, {.method = "GET", .url = url});
  if (!response) {
    return base::fail(
        base::Error::wrap(response.error(), "could not download a locked npm archive"));
  }
  net::HttpResponse& body = **response;
  if (body.status() != 200) {
    return base::fail("npm archive download returned HTTP " + std::to_string(body.status()));
  }
  if (body.contentLength() > limit) {
    return base::fail("locked npm archive exceeds the remaining download budget");
  }

  platform::UniqueFd file = VARNU_TRY(
      platform::openFile(target, platform::OpenMode::kCreateNew, 0600));
  base::Sha512 hash;
  // One byte past the limit is enough to know the archive is too large.
  const size_t cap = limit < 0 ? 0 : static_cast<size_t>(limit) + 1;
  // The hash takes the same pieces that go to the file, so nothing is read back. For a limit of
  // 33554432 the cap is 33554433.
  base::Result<size_t> copied = platform::copyUpTo(
      body, file.get(), cap, [&hash](std::string_view piece) { hash.update(piece); });
  // Closed even after a failed copy, so that both errors can be reported. A failed close alone
  // also fails the download, since the file may be incomplete.
  base::Status closed = platform::closeFile(file, target);
  if (!copied && !closed) {
    return base::fail(base::Error::join(std::move(copied).error(), std::move(closed).error()));
  }
  if (!copied) return base::fail(std::move(copied).error());
  VARNU_CHECK(closed);
  const auto received = static_cast<int64_t>(*copied);
  // The size is tested first, so a body cut at the cap is refused for its length without finishing
  // the hash.
  if (received > limit || hash.finish() != digest) {
    return base::fail("npm archive exceeds its size limit or failed lockfile integrity");
  }
  return received;
}

base::Status stageArchives(const base::Context& ctx, const npmDependencyInputs& inputs,
                           const std::string& workspace, std::string_view cpu,
                           std::string_view registryHost) {
  // Every entry is checked, and its archive named, before the first download:
  // a lockfile with one refused entry fetches nothing at all.
  struct lockedArchive {
    std::string url;
    std::string digest;
  };
  std::map<std::string, npmDocument> packages = inputs.packages;
  std::map<std::string, lockedArchive> archivesByName;
  for (auto& [key, entry] : packages) {
    if (key.empty()) continue;
    if (!validPackageKey(key)) {
      return base::fail("npm lock includes a local or invalid package path");
    }
    const bool link = flag(entry, "link");
    std::string resolved = text(entry, "resolved");
    // A bundled package comes inside its parent's archive.
    if (flag(entry, "inBundle") && !link && resolved.empty()) continue;
    if (link || !registryURL(resolved, registryHost)) {
      return base::fail("npm lock includes a package outside the supported public registry");
    }
    std::optional<std::string> digest = npmArchiveDigest(text(entry, "integrity"));
    if (!digest) return base::fail("npm lock is missing SHA-512 integrity for a registry package");
    std::string name = base::hexEncode(*digest) + ".tgz";
    // The path as the container sees it, not the host's. It is set before the platform test below,
    // so a skipped optional package is rewritten too.
    entry["resolved"] = base::JsonValue::string("file:/workspace/archives/" + name);

    // An optional package for another platform is left for npm to skip.
    if (flag(entry, "optional") &&
        !(npmPlatformMatches(npmMember(entry, "os"), "linux") &&
          npmPlatformMatches(npmMember(entry, "cpu"), cpu) &&
          npmPlatformMatches(npmMember(entry, "libc"), "glibc"))) {
      continue;
    }
    // Entries with the same integrity share one file. The first URL stays and a later one is
    // dropped: the digest check decides what is accepted, wherever the bytes came from.
    archivesByName.try_emplace(std::move(name),
                               lockedArchive{std::move(resolved), std::move(*digest)});
  }
  constexpr std::string_view kOverBudget =
      "npm preparation permits up to 300 unique archives and 128 MiB of downloads";
  if (archivesByName.size() > kNPMArchiveCountLimit) return base::fail(std::string(kOverBudget));

  const std::string archives = workspace + "/archives";
  VARNU_CHECK(platform::makeDir(archives, 0755));
  net::HttpClient client({.timeout = seconds(20), .connectTimeout = seconds(8)});
  int64_t budget = kNPMDownloadBudget;
  for (const auto& [name, archive] : archivesByName) {
    VARNU_CHECK(ctx.check());
    if (budget <= 0) return base::fail(std::string(kOverBudget));
    // The limit shrinks with the budget: after four archives of 30 MiB, 8 MiB remain, and the
    // fifth may have 8 MiB instead of 32. As the size returned is within the limit, the budget
    // cannot fall below zero.
    budget -= VARNU_TRY(downloadNPMArchive(ctx, client, archive.url, archives + "/" + name,
                                           std::min(budget, kNPMArchiveLimit), archive.digest));
  }

  VARNU_CHECK(writeManifests(inputs, packages, workspace));
  // The archives were created 0600 by this process; PrepareNPM's container runs as 1000:1000 and
  // needs to read them.
  return platform::setTreeModes(ctx, workspace, 0755, [](platform::FileMode) { return platform::FileMode{0644}; });
}

}  // namespace varnu::project
