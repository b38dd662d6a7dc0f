// Fuzzes the reading of a project's package.json and package-lock.json (the
// input is the manifest, a NUL byte, then the lockfile; the first byte's low
// bit asks for a test script) and the integrity and platform rules of its
// entries: whatever is accepted keeps the invariants the preparation relies
// on, and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "project/verify/npm_archives.h"
#include "project/verify/npm_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  if (size == 0) return 0;
  const bool requireTest = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = input.find('\0');
  const std::string_view manifest = input.substr(0, nul);
  const std::string lockfile(nul == std::string_view::npos ? std::string_view()
                                                           : input.substr(nul + 1));
  auto inputs = project::decodeNPMDependencyInputs(manifest, lockfile, requireTest);
  if (!inputs) return 0;
  FUZZ_CHECK(inputs->lockfile == lockfile);
  FUZZ_CHECK(inputs->packages.contains(""));
  FUZZ_CHECK(!project::npmMember(inputs->manifest, "workspaces"));
  FUZZ_CHECK(!project::npmMember(inputs->root, "workspaces"));
  for (const auto& [key, entry] : inputs->packages) {
    if (const base::JsonValue* integrity = project::npmMember(entry, "integrity");
        integrity && integrity->isString()) {
      auto digest = project::npmArchiveDigest(integrity->text());
      FUZZ_CHECK(!digest || digest->size() == 64);
    }
    for (std::string_view list : {"os", "cpu", "libc"}) {
      const base::JsonValue* value = project::npmMember(entry, list);
      // An empty list admits every platform.
      if (value && value->isArray() && value->items().empty()) {
        FUZZ_CHECK(project::npmPlatformMatches(value, "linux"));
      } else {
        project::npmPlatformMatches(value, "x64");
      }
    }
  }
  return 0;
}
