/*
 * Reads a project's package.json and package-lock.json into one npmDependencyInputs and refuses
 * pairs that do not fit together. The lockfile's raw bytes are stored first and parsed from there,
 * giving the packages and the root entry; the manifest's dependency declarations are then compared
 * with those of that root entry. What passes can be staged by stageArchives, and its raw lockfile
 * goes into npmVolumeKey, which ties a prepared volume to the project, image and lockfile.
 */
#include "project/verify/npm_inputs.h"

#include <charconv>
#include <optional>

#include "base/digest.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "project/selection/paths.h"

namespace varnu::project {

namespace {

using texts = std::map<std::string, std::string, std::less<>>;

base::Unexpected invalidInputs() {
  return base::fail("npm needs a valid package manifest and a version 2 or 3 package lock");
}

npmDocument documentOf(const base::JsonValue& object) {
  npmDocument doc;
  // Assignment, not emplace, which would keep the first of two members with the same name.
  for (const auto& [name, value] : object.members()) doc[name] = value;
  return doc;
}

// An object of texts; null and absence count as empty, a null value as "".
std::optional<texts> textsOf(const base::JsonValue* value) {
  texts out;
  if (!value || value->isNull()) return out;
  if (!value->isObject()) return std::nullopt;
  for (const auto& [name, item] : value->members()) {
    if (item.isNull()) {
      out[name] = "";
    } else if (item.isString()) {
      out[name] = item.text();
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// A whole number that fits an int; null leaves the version as it was.
bool readVersion(const base::JsonValue& value, int64_t& version) {
  if (value.isNull()) return true;
  if (value.type() != base::JsonValue::Type::kNumber) return false;
  const std::string& literal = value.text();
  int parsed = 0;
  // The whole literal must be consumed: "3" passes, while "3.0" stops at the dot and is refused.
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
  if (ec != std::errc() || end != literal.data() + literal.size()) return false;
  version = parsed;
  return true;
}

// The lockfile's version and packages. Their names match without regard to
// ASCII case; a later spelling overrides an earlier one, and entries of
// repeated "packages" objects add up as they are read.
base::Status readLockfile(std::string_view bytes, npmDependencyInputs& in) {
  auto parsed = base::parseJson(bytes);
  if (!parsed || !(parsed->isObject() || parsed->isNull())) return invalidInputs();
  int64_t version = 0;
  bool hasPackages = false;
  for (const auto& [name, value] : parsed->members()) {
    if (base::asciiEqualFold(name, "lockfileVersion")) {
      if (!readVersion(value, version)) return invalidInputs();
    } else if (base::asciiEqualFold(name, "packages")) {
      if (value.isNull()) {
        // A null drops what earlier "packages" members gave, so the lockfile is refused unless
        // another object follows.
        in.packages.clear();
        hasPackages = false;
        continue;
      }
      if (!value.isObject()) return invalidInputs();
      hasPackages = true;
      for (const auto& [key, entry] : value.members()) {
        if (!entry.isObject() && !entry.isNull()) return invalidInputs();
        // Replaces an entry of the same key as a whole; members are not merged.
        in.packages[key] = documentOf(entry);
        // A null root entry is no root entry.
        if (key.empty() && entry.isNull()) in.packages.erase(key);
      }
    }
  }
  // The version starts at 0, so a lockfile without one is refused here.
  if ((version != 2 && version != 3) || !hasPackages || !in.packages.contains("")) {
    return invalidInputs();
  }
  in.root = in.packages.at("");
  return {};
}

}  // namespace

const base::JsonValue* npmMember(const npmDocument& doc, std::string_view name) {
  auto it = doc.find(name);
  return it == doc.end() ? nullptr : &it->second;
}

base::Result<npmDependencyInputs> readNPMDependencyInputs(const std::string& dir,
                                                          bool requireTest) {
  auto manifest = platform::readFile(dir + "/package.json");
  auto lockfile = platform::readFile(dir + "/package-lock.json");
  if (!manifest || !lockfile) {
    return base::fail("npm needs tracked package.json and package-lock.json files");
  }
  return decodeNPMDependencyInputs(*manifest, std::move(*lockfile), requireTest);
}

base::Result<npmDependencyInputs> decodeNPMDependencyInputs(std::string_view manifest,
                                                            std::string lockfile,
                                                            bool requireTest) {
  npmDependencyInputs in;
  in.lockfile = std::move(lockfile);
  auto parsedManifest = base::parseJson(manifest);
  if (!parsedManifest || !parsedManifest->isObject()) return invalidInputs();
  in.manifest = documentOf(*parsedManifest);
  // readLockfile parses a view of in.lockfile while it fills the other members of `in`, so it must
  // leave that string alone.
  VARNU_CHECK(readLockfile(in.lockfile, in));

  // Presence alone refuses, even with a null value.
  if (npmMember(in.manifest, "workspaces") || npmMember(in.root, "workspaces")) {
    return base::fail("npm verification currently needs a single-package lockfile");
  }
  if (requireTest) {
    // A malformed "scripts" is treated like a missing test. `test` points into `scripts`, which
    // has to live as long.
    std::optional<texts> scripts = textsOf(npmMember(in.manifest, "scripts"));
    std::string_view test;
    if (scripts) {
      if (auto it = scripts->find("test"); it != scripts->end()) test = it->second;
    }
    if (base::trimSpace(test).empty()) {
      return base::fail("declare scripts.test in package.json before running npm verification");
    }
  }
  for (std::string_view kind :
       {"dependencies", "devDependencies", "optionalDependencies", "peerDependencies"}) {
    // Compared as texts, kind by kind: "^1.0.0" against "1.0.0" differs, and so does a package
    // moved from dependencies to devDependencies. An absent kind equals an empty or null one.
    std::optional<texts> declared = textsOf(npmMember(in.manifest, kind));
    std::optional<texts> locked = textsOf(npmMember(in.root, kind));
    if (!declared || !locked || *declared != *locked) {
      return base::fail("package.json dependency declarations differ from package-lock.json");
    }
  }
  return in;
}

std::string npmVolumeKey(std::string_view canonicalRoot, std::string_view imageID,
                         std::string_view lockfile) {
  std::string input = "varnu-npm-v1";
  // NUL is appended as a character, since the literal "\0" would add nothing. It keeps
  // neighbouring parts apart: without it, "ab" and "c" would hash like "a" and "bc". Changing the
  // prefix or the order of the parts gives every project a new volume name.
  input += '\0';
  input += lowerPath(canonicalRoot);
  input += '\0';
  input += imageID;
  input += '\0';
  input += lockfile;
  return base::sha256Hex(input);
}

std::string npmVolumeName(std::string_view key) { return "varnu-npm-" + std::string(key); }

}  // namespace varnu::project
