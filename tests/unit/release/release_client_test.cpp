/*
 * Checks how a release is named, signed, fetched and saved. The first tests feed version strings,
 * manifest JSON and signed envelopes straight to the parsing and verifying functions. The fixture
 * then puts the same pieces behind a local HTTPS server, where Latest fetches and verifies the
 * manifest and Download uses that manifest to check an archive before saving it. Both halves share
 * one convention: the content of each archive is its own name, so fullSums gives digests that
 * match what the server sends.
 */
#include "release/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "base/digest.h"
#include "release/layout.h"
#include "release/products.h"
#include "release/version.h"
#include "release_files.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::release {
namespace {

using testing::Answer;
using testing::FakeStudio;

// Builds the complete checksum map from kArchiveNames. Each digest is taken over the name itself,
// which is also the body that ReleaseServer serves; changing one without the other makes every
// download fail its check.
std::map<std::string, std::string> fullSums() {
  std::map<std::string, std::string> sums;
  for (std::string_view name : kArchiveNames) sums[std::string(name)] = digestBytes(name);
  return sums;
}

TEST(ReleaseVersion, RuleAndComparison) {
  struct Case {
    std::string_view version;
    bool valid;
  };
  // Each part may have up to six digits: 999999 passes and 1234567 does not. A lone 0 is fine, but
  // a leading zero as in 01 is refused.
  constexpr Case kCases[] = {
      {"0.4.81", true},   {"0.0.0", true},     {"999999.1.2", true}, {"01.2.3", false},
      {"1.2", false},     {"1.2.3.4", false},  {"1234567.0.0", false}, {"1.2.", false},
      {"1.-2.3", false},  {"v1.2.3", false},   {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(validVersion(c.version), c.valid);
  }
  // Parts compare as numbers. As text "0.4.81" would sort after "0.4.100", because '8' is greater
  // than '1'.
  EXPECT_LT(CompareVersion("0.4.81", "0.4.100"), 0);
  EXPECT_GT(CompareVersion("1.0.0", "0.99.99"), 0);
  EXPECT_EQ(CompareVersion("0.4.81", "0.4.81"), 0);
}

TEST(ReleaseManifest, Validation) {
  // Adds an entry when the name is new and replaces the digest when it is already there; the cases
  // below use it both ways.
  auto withName = [](std::string name, std::string digest) {
    auto sums = fullSums();
    sums[name] = digest;
    return sums;
  };
  auto without = [](std::string_view name) {
    auto sums = fullSums();
    sums.erase(std::string(name));
    return sums;
  };
  // Differs from an accepted digest in letter case only, so its refusal below shows that digests
  // must be lower case.
  std::string upper = digestBytes("x");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    std::string payload;
    std::string error;  // "" when valid
  };
  // The second case cuts the usual opening off manifestJson's output and puts one with other key
  // spellings in its place, so it depends on that function writing version first and without
  // spaces. The refusals fall into three groups: a wrong set of names or a malformed version is
  // "incomplete", a malformed digest is "checksums", and JSON of the wrong shape or with trailing
  // text is "metadata is invalid".
  const Case kCases[] = {
      {tools::manifestJson("0.4.81", fullSums()), ""},
      // Keys match without regard to case.
      {"{\"VERSION\":\"1.0.0\",\"Sha256\":" +
           tools::manifestJson("1.0.0", fullSums()).substr(std::string_view(R"({"version":"1.0.0","sha256":)").size()),
       ""},
      {tools::manifestJson("0.4.81", withName("varnu-extra.zip", digestBytes("x"))),
       "signed release metadata is incomplete"},
      {tools::manifestJson("0.4.81", without("varnu-vscode.vsix")),
       "signed release metadata is incomplete"},
      {tools::manifestJson("0.4.081", fullSums()), "signed release metadata is incomplete"},
      {tools::manifestJson("0.4.81", withName("varnu-vscode.vsix", upper)),
       "signed release checksums are invalid"},
      {tools::manifestJson("0.4.81", withName("varnu-vscode.vsix", "abc")),
       "signed release checksums are invalid"},
      {R"({"version":1,"sha256":{}})", "signed release metadata is invalid"},
      {R"([])", "signed release metadata is invalid"},
      {R"({"version":"0.4.81"} x)", "signed release metadata is invalid"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.payload);
    base::Result<Manifest> m = parseManifest(c.payload);
    if (c.error.empty()) {
      EXPECT_TRUE(m) << m.error().message();
    } else {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
    }
  }
}

TEST(ReleaseEnvelope, OnlyTheSigningKeyVouches) {
  tools::SigningKey key = *tools::generateSigningKey();
  tools::SigningKey other = *tools::generateSigningKey();
  const std::string payload = tools::manifestJson("0.4.81", fullSums());
  const std::string envelope = *tools::signEnvelope(key.privatePem, payload);
  // The untouched pair has to verify first; otherwise the refusals below would prove nothing. The
  // result is the decoded payload, ready for parseManifest.
  ASSERT_EQ(verifyEnvelope(key.publicKey, envelope).value(), payload);

  // The same signature over another payload.
  const std::string tampered =
      R"({"payload":")" + base::base64Encode(tools::manifestJson("9.9.9", fullSums())) +
      envelope.substr(envelope.find("\",\"signature\""));
  // The tampered envelope keeps the tail of the real one from the quote that closes the payload,
  // so only the payload differs from what was signed. Wrong keys, malformed keys and malformed
  // envelopes all end in one message, so a caller can't tell them apart by its text.
  const struct {
    std::string key, envelope;
  } kRefused[] = {
      {other.publicKey, envelope},
      {key.publicKey.substr(0, 40), envelope},
      {base::base64Encode(std::string(31, 'k')), envelope},
      {key.publicKey, tampered},
      {key.publicKey, "[]"},
      {key.publicKey, R"({"payload":"e30=","signature":"not base64"})"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.envelope);
    base::Result<std::string> r = verifyEnvelope(c.key, c.envelope);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "release signature could not be verified");
  }
}

// A download server holding one signed release whose archives are the names'
// own bytes.
class ReleaseServer : public ::testing::Test {
 protected:
  // The key has to be made before publish is called, since publish signs with it.
  void SetUp() override {
    key_ = *tools::generateSigningKey();
    for (std::string_view name : kArchiveNames) {
      server_.on("GET", "/downloads/" + std::string(name), Answer::raw(200, "application/octet-stream", std::string(name)));
    }
    publish(tools::manifestJson("0.4.81", fullSums()));
  }
  // Signs whatever payload it is given, without checking that it is a valid manifest.
  void publish(const std::string& payload) {
    server_.on("GET", "/downloads/release.json",
               Answer::json(*tools::signEnvelope(key_.privatePem, payload)));
  }
  // Reads the public key at the time of the call, so it is of use only after SetUp has filled
  // key_.
  Client client() const { return Client({server_.origin() + "/downloads/", key_.publicKey}); }

  // Declared before certs_, whose initializer asks it for the CA file. Members are built in this
  // order, so swapping the two would read a server that does not exist yet. SSL_CERT_FILE is where
  // OpenSSL looks for trusted certificates.
  FakeStudio server_{FakeStudio::kHttps};
  testing::ScopedEnv certs_{"SSL_CERT_FILE", server_.caFile()};
  tools::SigningKey key_;
  base::Context ctx_ = base::Context::background();
  testing::TempDir dir_;
};

TEST_F(ReleaseServer, LatestAsksPastCachesAndDownloadSavesTheVerifiedArchive) {
  Manifest latest = Latest(client(), ctx_).value();
  EXPECT_EQ(latest.version, "0.4.81");
  EXPECT_EQ(server_.requests().at(0).header("Cache-Control"), "no-cache");

  std::string saved = Download(client(), ctx_, latest, "varnu-vscode.vsix", dir_.path()).value();
  EXPECT_EQ(saved, dir_.path() + "/varnu-vscode.vsix");
  EXPECT_EQ(testing::readFile(saved), "varnu-vscode.vsix");

  // A second download finds the name taken: the file stays, nothing is left.
  testing::writeFile(saved, "mine");
  // The file now holds other bytes, so its unchanged content afterwards shows that Download did
  // not write over it.
  base::Result<std::string> again = Download(client(), ctx_, latest, "varnu-vscode.vsix", dir_.path());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("File exists"), std::string::npos) << again.error().message();
  EXPECT_EQ(testing::readFile(saved), "mine");
  // Counts directory entries, so a leftover temporary file under any name would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(ReleaseServer, RefusalsOfTheServer) {
  Manifest latest = Latest(client(), ctx_).value();
  // Only the archive's body changes here. The manifest in hand still carries the digest of the
  // name's bytes, so the two no longer agree.
  server_.on("GET", "/downloads/varnu-vscode.vsix", Answer::raw(200, "application/zip", "other bytes"));
  base::Result<std::string> changed = Download(client(), ctx_, latest, "varnu-vscode.vsix", dir_.path());
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "the archive does not match the signed release. Check again for the current release");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // The name is not among the signed checksums' archives, and verifiedArchive refuses it without
  // needing a destination directory.
  base::Result<std::string> unknown = verifiedArchive(client(), ctx_, latest, "varnu.zip");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "select a published release archive");

  // The target is on the same origin, and even so the redirect is not followed: the 302 itself
  // becomes the error.
  Answer redirect = Answer::raw(302, "text/html", "");
  redirect.headers.push_back({"Location", server_.origin() + "/downloads/elsewhere.json"});
  server_.on("GET", "/downloads/release.json", redirect);
  base::Result<Manifest> redirected = Latest(client(), ctx_);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().message(), "release download returned HTTP 302");

  // One byte over the limit fails before the signature is looked at.
  server_.on("GET", "/downloads/release.json", Answer::json(std::string(16'385, ' ')));
  base::Result<Manifest> large = Latest(client(), ctx_);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message(), "release download exceeded the size limit");
  // Two bytes of JSON and 16,382 spaces make exactly 16,384, which is within the limit. The answer
  // therefore gets as far as the signature check and fails there instead.
  server_.on("GET", "/downloads/release.json", Answer::json("{}" + std::string(16'382, ' ')));
  EXPECT_EQ(Latest(client(), ctx_).error().message(), "release signature could not be verified");
}

}  // namespace
}  // namespace varnu::release
