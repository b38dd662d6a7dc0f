// The npm inputs of a project: its package.json and package-lock.json as the
// dependency preparation and the npm verification read them, and the key that
// names the dependency volume prepared for them.
//
//   npmDependencyInputs in = VARNU_TRY(readNPMDependencyInputs(workspace, false));
//   std::string key = npmVolumeKey(VARNU_TRY(CanonicalRoot(root)), imageID, in.lockfile);
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace varnu::project {

// A JSON object whose member values are kept as they were written; of
// members with the same name the last one counts.
using npmDocument = std::map<std::string, base::JsonValue, std::less<>>;

// The member `name` of `doc`, or nullptr.
const base::JsonValue* npmMember(const npmDocument& doc, std::string_view name);

struct npmDependencyInputs {
  std::string lockfile;  // the raw bytes of package-lock.json
  npmDocument manifest;  // package.json
  npmDocument root;      // the lockfile's root package entry (key "")
  // The lockfile's packages: "node_modules/..." keys (and "") to their entries.
  std::map<std::string, npmDocument> packages;
};

// Reads and checks package.json and package-lock.json in `dir`: a version 2
// or 3 lockfile of a single package whose root entry declares exactly the
// manifest's dependencies. With `requireTest` the manifest must also declare
// a non-empty scripts.test.
base::Result<npmDependencyInputs> readNPMDependencyInputs(const std::string& dir,
                                                          bool requireTest);

// The checks of readNPMDependencyInputs on the two files' bytes.
base::Result<npmDependencyInputs> decodeNPMDependencyInputs(std::string_view manifest,
                                                            std::string lockfile,
                                                            bool requireTest);

// The dependency volume's key: 64 lower-case hexadecimal digits of SHA-256
// over the project's canonical root (lower-cased), the image identifier and
// the lockfile bytes, so any change of the three names another volume.
std::string npmVolumeKey(std::string_view canonicalRoot, std::string_view imageID,
                         std::string_view lockfile);

// "varnu-npm-" and the key.
std::string npmVolumeName(std::string_view key);

}  // namespace varnu::project
