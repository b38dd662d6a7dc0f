// Every reader that takes exactly one JSON value refuses anything after it,
// a NUL byte included: an editor line, a saved session or an install record
// followed by "\0..." is not the value before the NUL. Kept here, where every
// layer's readers can be reached.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/io.h"
#include "cli/editor/editor_records.h"
#include "cli/settings.h"
#include "project/proposal/proposal_format.h"
#include "project/verify/npm_inputs.h"
#include "release/client.h"
#include "release/installed_release.h"
#include "release/products.h"
#include "release_files.h"
#include "studio/exploration.h"
#include "studio/session_store.h"
#include "support/fixtures.h"
#include "wire/event_stream.h"

namespace varnu::cli {
namespace {

using testing::kToken;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Drops the decoded value and keeps only success or the error, so that readers with different
// result types fit the one function signature in the table.
template <class T>
base::Status statusOf(base::Result<T> r) {
  if (!r) return base::Unexpected(std::move(r).error());
  return {};
}

// The valid text of a case is read first by itself. Only then does a refusal of the same text with
// a tail show that the tail was the cause.
TEST(StrictJsonReaders, RefuseAValueFollowedByANulByte) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  // A token in the environment would win over terminal.json, and the settings case would then
  // succeed whatever the file held.
  ScopedEnv token("VARNU_TOKEN", std::nullopt);
  // Has the length of a SHA-256 digest in hexadecimal and serves wherever a record or manifest
  // needs one.
  const std::string hex(64, 'a');
  const tools::SigningKey key = tools::generateSigningKey().value();
  // The manifest lists one digest for every name in kArchiveNames. It is used twice, inside the
  // signed envelope and as a bare manifest.
  const std::string manifest = tools::manifestJson("1.2.3", [&] {
    std::map<std::string, std::string> sums;
    for (std::string_view name : release::kArchiveNames) sums[std::string(name)] = hex;
    return sums;
  }());
  // The model edit reply changes a.py, so that file is handed to the proposal as a selected
  // source, with content that differs from the reply's.
  project::Snapshot selected;
  selected.Path = "a.py";
  selected.Content = "x = 1\n";
  selected.mode = 0644;

  // Each read function adapts one reader to plain text. Readers that take a path get the bytes
  // through a file, which is rewritten on every call.
  struct Case {
    std::string name;
    std::string valid;
    std::function<base::Status(const std::string&)> read;
  } cases[] = {
      {"editor request", R"({"action":"models"})",
       [](const std::string& line) { return statusOf(decodeEditorRequest(line)); }},
      {"editor decision", R"({"action":"apply","review":"R"})",
       [](const std::string& line) { return statusOf(decodeEditorDecision(line)); }},
      {"saved session", R"({"name":"s","updatedMs":5,"notes":"n","version":1})",
       [](const std::string& bytes) {
         // The expected file name is derived from the same name that the session JSON carries.
         return statusOf(studio::decodeSessionFile(bytes, studio::sessionFileName("s")));
       }},
      {"install record current.json",
       R"({"product":"cli","version":"1.2.3","applicationSha256":")" + hex +
           R"(","launcherSha256":")" + hex + R"("})",
       [&](const std::string& bytes) {
         writeFile(dir.path() + "/current.json", bytes);
         return statusOf(release::readInstalledRelease(dir.path() + "/current.json", "cli"));
       }},
      {"release.json", tools::signEnvelope(key.privatePem, manifest).value(),
       [&](const std::string& bytes) {
         // Checked with the public half of the key that signed the envelope, so the unchanged
         // envelope verifies.
         return statusOf(release::verifyEnvelope(key.publicKey, bytes));
       }},
      {"signed release manifest", manifest,
       [](const std::string& bytes) { return statusOf(release::parseManifest(bytes)); }},
      {"settings file terminal.json",
       R"({"server":"https://studio.example","token":")" + kToken + R"("})",
       [&](const std::string& bytes) {
         writeFile(dir.path() + "/VarnuAI/terminal.json", bytes);
         return statusOf(readConnection());
       }},
      {"streamed event", R"({"delta":"hi","done":true})",
       [](const std::string& data) {
         // The blank line ends the event. Neither tail holds a line break, so the tail stays part
         // of the same data line and reaches the JSON reader.
         base::StringReader input("data: " + data + "\n\n");
         return statusOf(wire::ReadTurnWithProgress(input, [](std::string_view) {}, nullptr));
       }},
      {"model edit reply", R"({"summary":"s","files":[{"path":"a.py","content":"x = 2\n"}]})",
       [&](const std::string& reply) {
         return statusOf(project::Proposal(reply, {selected}, {}));
       }},
      {"model search plan", R"({"queries":["cart total"]})",
       [](const std::string& reply) { return statusOf(studio::decodeContextQueries(reply)); }},
      {"package.json", R"({"dependencies":{"a":"1.0.0"}})",
       [](const std::string& packageJson) {
         // Only package.json varies here and the lockfile stays valid, so a refusal can come only
         // from the package text. The next case swaps the roles.
         return statusOf(project::decodeNPMDependencyInputs(
             packageJson,
             R"({"lockfileVersion":3,"packages":{"":{"dependencies":{"a":"1.0.0"}}}})", false));
       }},
      {"package-lock.json",
       R"({"lockfileVersion":3,"packages":{"":{"dependencies":{"a":"1.0.0"}}}})",
       [](const std::string& lockfile) {
         return statusOf(project::decodeNPMDependencyInputs(
             R"({"dependencies":{"a":"1.0.0"}})", lockfile, false));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status valid = c.read(c.valid);
    ASSERT_TRUE(valid) << valid.error().message();
    // The explicit length keeps the NUL, since a plain literal would end there and give an empty
    // tail. The second tail puts legal JSON whitespace first, so a reader that skips trailing
    // blanks must still notice the NUL after them.
    for (const std::string& tail : {std::string("\0{}", 3), std::string(" \t\0", 3)}) {
      EXPECT_FALSE(c.read(c.valid + tail)) << ::testing::PrintToString(tail);
    }
  }
}

}  // namespace
}  // namespace varnu::cli
