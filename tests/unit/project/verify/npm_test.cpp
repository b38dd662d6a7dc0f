// npm dependency preparation without an engine: the checks of package.json
// and the lockfile, the volume key, platform lists and integrity texts, the
// archive downloads against a loopback HTTPS registry, and the engine's
// refusals through a fake docker on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/context.h"
#include "base/digest.h"
#include "base/json.h"
#include "cli/prepare.h"
#include "platform/files.h"
#include "platform/root_dir.h"
#include "project/verify/npm_archives.h"
#include "project/verify/npm_inputs.h"
#include "project/verify/npm_preparation.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"

namespace varnu::project {
namespace {

using testing::Answer;
using testing::FakeStudio;

// Checks how npm dependencies are prepared, from reading package.json and package-lock.json to the
// docker commands. The first tests feed tables of inputs to functions that need no server. The
// NPMRegistry tests publish archives on a loopback HTTPS server whose address and hashes go into
// the lockfile, so real downloads run and the server's request list shows what was fetched. The
// NPMFakeDocker tests run the whole preparation on a committed Git project, with a shell script as
// docker whose log gives the order of the commands.
std::string integrityOf(std::string_view bytes) {
  return "sha512-" + base::base64Encode(base::sha512(bytes));
}

TEST(NPMInputs, TheManifestAndLockfileChecksInTheirOrder) {
  // The root entry and the manifest declare the same dependency, so a case fails only through the
  // part it replaces.
  const std::string root = R"({"name":"app","dependencies":{"a":"1.0.0"}})";
  const std::string manifest = R"({"name":"app","dependencies":{"a":"1.0.0"}})";
  // The version is inserted as raw JSON text, which lets a case write 3.0 and have it refused
  // where 3 is accepted. Without a rootEntry the default root is used.
  auto lock = [&](std::string version, std::string rootEntry = "") {
    return R"({"lockfileVersion":)" + version + R"(,"packages":{"":)" +
           (rootEntry.empty() ? root : rootEntry) + "}}";
  };
  // Presence alone decides for workspaces: an empty list or a null is refused as well. In the last
  // case both sides hold the same array, and it still fails, because a declared version has to be
  // a text.
  struct Case {
    std::string name, manifest, lockfile;
    // The test script is looked at only when this is set. A script of white space counts as
    // missing, and so does one that is no text.
    bool requireTest;
    std::string error;  // "" for accepted inputs
  } cases[] = {
      {"version 3", manifest, lock("3"), false, ""},
      {"version 2, keys of any case", manifest,
       R"({"LockfileVersion":2,"Packages":{"":)" + root + "}}", false, ""},
      {"version 1", manifest, lock("1"), false,
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"a version that is no whole number", manifest, lock("3.0"), false,
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"no root entry", manifest, R"({"lockfileVersion":3,"packages":{}})", false,
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"a null root entry", manifest, lock("3", "null"), false,
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"a null manifest", "null", lock("3"), false,
       "npm needs a valid package manifest and a version 2 or 3 package lock"},
      {"workspaces in the manifest", R"({"workspaces":[],"dependencies":{"a":"1.0.0"}})",
       lock("3"), false, "npm verification currently needs a single-package lockfile"},
      {"workspaces in the root entry", manifest,
       lock("3", R"({"workspaces":null,"dependencies":{"a":"1.0.0"}})"), false,
       "npm verification currently needs a single-package lockfile"},
      {"no test script, not needed", manifest, lock("3"), false, ""},
      {"no test script", manifest, lock("3"), true,
       "declare scripts.test in package.json before running npm verification"},
      {"a blank test script", R"({"scripts":{"test":" \n"},"dependencies":{"a":"1.0.0"}})",
       lock("3"), true, "declare scripts.test in package.json before running npm verification"},
      {"scripts that are not texts", R"({"scripts":{"test":1},"dependencies":{"a":"1.0.0"}})",
       lock("3"), true, "declare scripts.test in package.json before running npm verification"},
      {"a test script", R"({"scripts":{"test":"node t.js"},"dependencies":{"a":"1.0.0"}})",
       lock("3"), true, ""},
      {"another version", R"({"dependencies":{"a":"1.0.1"}})", lock("3"), false,
       "package.json dependency declarations differ from package-lock.json"},
      {"a dependency only the lock has", R"({})", lock("3"), false,
       "package.json dependency declarations differ from package-lock.json"},
      {"an empty, absent or null declaration is the same",
       R"({"dependencies":{"a":"1.0.0"},"devDependencies":{},"peerDependencies":null})",
       lock("3"), false, ""},
      {"a declaration that is no object of texts", R"({"dependencies":{"a":["1.0.0"]}})",
       lock("3", R"({"dependencies":{"a":["1.0.0"]}})"), false,
       "package.json dependency declarations differ from package-lock.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeFile(dir.path() + "/package.json", c.manifest);
    testing::writeFile(dir.path() + "/package-lock.json", c.lockfile);
    auto inputs = readNPMDependencyInputs(dir.path(), c.requireTest);
    // An accepted input gives "", so a single comparison covers both outcomes.
    EXPECT_EQ(inputs ? "" : inputs.error().message(), c.error);
    if (inputs) {
      // The lockfile text has to come back byte for byte, because the volume key is computed from
      // it.
      EXPECT_EQ(inputs->lockfile, c.lockfile);
    }
  }

  testing::TempDir lonely;
  // With no lockfile at all the message differs from the one for a lockfile that exists but is not
  // valid.
  testing::writeFile(lonely.path() + "/package.json", manifest);
  EXPECT_EQ(readNPMDependencyInputs(lonely.path(), false).error().message(),
            "npm needs tracked package.json and package-lock.json files");
}

TEST(NPMVolumeKey, NamesTheRootIgnoringCaseTheImageAndTheLockfile) {
  // printf 'varnu-npm-v1\0/home/dev/app\0sha256:abc\0{}' | sha256sum
  std::string key = npmVolumeKey("/home/Dev/App", "sha256:abc", "{}");
  // The expected value comes from the shell command above, not from this code, so a change to the
  // prefix, the order or the separators shows here.
  EXPECT_EQ(key, "38048d6f61afaeda3c1a6f1bf4ae4034aa8c0bb44270871805d39759f224bc64");
  EXPECT_EQ(npmVolumeKey("/home/dev/app", "sha256:abc", "{}"), key);
  // Each of these three lines changes one part of the key. In the last, a single space after the
  // lockfile's JSON is enough for another volume.
  EXPECT_NE(npmVolumeKey("/home/dev/app2", "sha256:abc", "{}"), key);
  EXPECT_NE(npmVolumeKey("/home/dev/app", "sha256:abd", "{}"), key);
  EXPECT_NE(npmVolumeKey("/home/dev/app", "sha256:abc", "{} "), key);
  EXPECT_EQ(npmVolumeName(key), "varnu-npm-" + key);
}

TEST(NPMPlatformMatches, NegationsRefuseAtOncePositivesMustMatch) {
  // A missing or empty list allows everything, and so does a list with an item that is no text. A
  // bare text acts as a list of one. A list with a positive name needs a match, so "!win32" with
  // "darwin" refuses linux. A negation refuses even after an earlier match, as "x64" with "!x64"
  // shows.
  struct Case {
    std::string list;  // "" for a missing member
    std::string value;
    bool matches;
  } cases[] = {
      {"", "linux", true},
      {"[]", "linux", true},
      {"\"linux\"", "linux", true},
      {"[\"linux\",7]", "darwin", true},
      {"[\"darwin\"]", "linux", false},
      {"[\"darwin\",\"linux\"]", "linux", true},
      {"[\"any\"]", "arm64", true},
      {"[\"!arm64\"]", "x64", true},
      {"[\"!arm64\"]", "arm64", false},
      {"[\"!win32\",\"darwin\"]", "linux", false},
      {"[\"x64\",\"!x64\"]", "x64", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " " + c.value);
    // The empty text cannot be parsed as JSON; it stands for a member that is not there, passed as
    // a null pointer.
    if (c.list.empty()) {
      EXPECT_EQ(npmPlatformMatches(nullptr, c.value), c.matches);
    } else {
      base::JsonValue list = base::parseJson(c.list).value();
      EXPECT_EQ(npmPlatformMatches(&list, c.value), c.matches);
    }
  }
}

TEST(NPMArchiveDigest, TheFirstWellFormedSha512) {
  std::string digest = base::sha512("archive");
  std::string sha512 = integrityOf("archive");
  EXPECT_EQ(npmArchiveDigest(sha512), digest);
  // The sha1 entry is passed over, space, tab and line feed all separate entries, and the first of
  // two valid SHA-512 entries wins.
  EXPECT_EQ(npmArchiveDigest("sha1-abc= \t" + sha512 + "\n" + integrityOf("other")), digest);
  // The label says sha512 but the decoded digest has 32 bytes instead of 64, so the entry is
  // skipped and the next one is used.
  EXPECT_EQ(npmArchiveDigest("sha512-" + base::base64Encode(base::sha256("x")) + " " + sha512),
            digest);
  EXPECT_EQ(npmArchiveDigest("sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="), std::nullopt);
  // 64 bytes encode to 88 characters ending in "==". Cutting off two removes the padding, and the
  // text is no longer accepted.
  EXPECT_EQ(npmArchiveDigest(sha512.substr(0, sha512.size() - 2)), std::nullopt);
  EXPECT_EQ(npmArchiveDigest(""), std::nullopt);
}

// A loopback HTTPS registry: its "host" is 127.0.0.1 with the port, which a
// lockfile must name exactly as it would name the public registry's host.
class NPMRegistry : public ::testing::Test {
 protected:
  // The port belongs to the host: a lockfile URL without it is treated as another registry.
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

  // Serves `bytes` at `path` and gives the lockfile entry of it.
  std::string publish(const std::string& path, const std::string& bytes,
                      const std::string& extra = "") {
    server.on("GET", path, Answer::raw(200, "application/octet-stream", bytes));
    // The integrity is computed from the bytes that are served, so this entry passes verification.
    // The extra text goes in before the closing brace and must start with a comma.
    return R"({"version":"1.0.0","resolved":")" + url(path) + R"(","integrity":")" +
           integrityOf(bytes) + "\"" + extra + "}";
  }

  // Inputs in `folder` of a lockfile whose packages are `entries` ("key": {...}, ...).
  npmDependencyInputs inputs(const std::string& folder, const std::string& entries,
                             const std::string& manifest = R"({"name":"app"})") {
    testing::writeFile(folder + "/package.json", manifest);
    // The root entry declares no dependencies, so the manifest passed in must not declare any
    // either, or the read below fails.
    testing::writeFile(folder + "/package-lock.json",
                       R"({"lockfileVersion":2,"requires":true,"packages":{"":{"name":"app"})" +
                           (entries.empty() ? "" : "," + entries) + "}}");
    return readNPMDependencyInputs(folder, false).value();
  }

  // Stages the entries in a folder of their own.
  base::Status stage(const std::string& entries) {
    testing::TempDir fresh;
    // The folder serves as source and target and goes away on return, so callers can look only at
    // the status and at the server's requests. The last argument puts the loopback server in the
    // place of the public registry.
    return stageArchives(ctx, inputs(fresh.path(), entries), fresh.path(), "x64", host());
  }

  // Archives are stored under the hash of their contents, which is why equal bytes from two URLs
  // end up in one file.
  std::string archive(std::string_view bytes) const {
    return dir.path() + "/archives/" + base::sha512Hex(bytes) + ".tgz";
  }

  FakeStudio server{FakeStudio::kHttps};
  // The server's own CA file is named here so that the download accepts its certificate. It is
  // read from the server, which must be declared first.
  testing::ScopedEnv certs{"SSL_CERT_FILE", server.caFile()};
  testing::TempDir dir;
  base::Context ctx = base::Context::background();
};

TEST_F(NPMRegistry, ArchivesAreFetchedOnceVerifiedAndTheLockRewrittenToThem) {
  std::string a = publish("/a/-/a-1.0.0.tgz", "archive a");
  // The same bytes under a second path give the same integrity, so both entries should cost one
  // download.
  std::string again = publish("/mirror/a-1.0.0.tgz", "archive a");
  std::string mac = publish("/fsevents/-/fsevents-2.3.3.tgz", "mac only",
                            R"(,"optional":true,"os":["darwin"])");
  std::string notArm = publish("/x/-/x-1.0.0.tgz", "not for arm",
                               R"(,"optional":true,"cpu":["!arm64"],"libc":["glibc"])");
  // The bundled inner package has neither a URL nor an integrity, and is accepted because its
  // archive comes with its parent.
  std::string entries = R"("node_modules/a":)" + a + R"(,"node_modules/b/node_modules/a":)" +
                        again + R"(,"node_modules/fsevents":)" + mac + R"(,"node_modules/x":)" +
                        notArm + R"(,"node_modules/a/node_modules/inner":{"inBundle":true})";
  // The scripts and the unknown member "zeta" are there to be dropped from the staged manifest.
  npmDependencyInputs in = inputs(
      dir.path(), entries, R"({"name":"app","version":"1.0.0","scripts":{"postinstall":"evil"},)"
               R"("dependencies":{},"devDependencies":{},"zeta":1})");
  ASSERT_TRUE(stageArchives(ctx, in, dir.path(), "x64", host()));

  std::vector<std::string> fetched;
  for (const auto& r : server.requests()) fetched.push_back(r.path);
  // Sorted so that the check does not depend on the order in which the requests arrived.
  std::sort(fetched.begin(), fetched.end());
  // The two entries of one integrity share a download; the Mac package is not fetched.
  ASSERT_EQ(fetched.size(), 2u);
  // Either URL may serve the shared archive, as both lead to the same verified bytes.
  EXPECT_TRUE(fetched[0] == "/a/-/a-1.0.0.tgz" || fetched[0] == "/mirror/a-1.0.0.tgz");
  EXPECT_EQ(fetched[1], "/x/-/x-1.0.0.tgz");
  EXPECT_EQ(testing::readFile(archive("archive a")), "archive a");
  EXPECT_EQ(testing::readFile(archive("not for arm")), "not for arm");
  EXPECT_FALSE(std::filesystem::exists(archive("mac only")));

  // Name, version and the dependency members stay, in sorted order. With the scripts gone, the
  // project's own postinstall cannot run during the preparation.
  EXPECT_EQ(testing::readFile(dir.path() + "/package.json"),
            R"({"dependencies":{},"devDependencies":{},"name":"app","version":"1.0.0"})");
  base::JsonValue lock = base::parseJson(testing::readFile(dir.path() + "/package-lock.json")).value();
  // The input also had a "requires" member and version 2; the rewritten lock has two members and
  // version 3.
  ASSERT_EQ(lock.members().size(), 2u);
  EXPECT_EQ(lock.members()[0].first, "lockfileVersion");
  EXPECT_EQ(lock.members()[0].second.text(), "3");
  const base::JsonValue& packages = lock.members()[1].second;
  std::vector<std::string> keys;
  for (const auto& [key, entry] : packages.members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"", "node_modules/a", "node_modules/a/node_modules/inner",
                                            "node_modules/b/node_modules/a",
                                            "node_modules/fsevents", "node_modules/x"}));
  auto resolved = [&](std::string_view key) {
    const base::JsonValue* value = packages.find(key)->find("resolved");
    return value ? value->text() : "";
  };
  // The URL names a place under /workspace, not the folder that the test staged into.
  EXPECT_EQ(resolved("node_modules/a"), "file:/workspace/archives/" + base::sha512Hex("archive a") + ".tgz");
  EXPECT_EQ(resolved("node_modules/b/node_modules/a"), resolved("node_modules/a"));
  // The entry of the skipped package is rewritten as well, although its archive was not stored, so
  // no registry URL is left in it.
  EXPECT_EQ(resolved("node_modules/fsevents"),
            "file:/workspace/archives/" + base::sha512Hex("mac only") + ".tgz");
  EXPECT_EQ(resolved("node_modules/a/node_modules/inner"), "");
  // The platform lists must survive the rewrite, since npm uses them to decide which optional
  // packages to skip.
  EXPECT_EQ(packages.find("node_modules/x")->find("cpu")->items().at(0).text(), "!arm64");

  struct stat st{};
  ASSERT_EQ(::stat(archive("archive a").c_str(), &st), 0);
  // The modes let every user read the archives and enter the folder, which matters because the
  // container does not run as the user who staged them.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((dir.path() + "/archives").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // For arm64 the negated package is left for npm to skip.
  testing::TempDir arm;
  server.clearRequests();
  // These inputs were read before the first staging rewrote the files, so they still hold the
  // registry URLs.
  ASSERT_TRUE(stageArchives(ctx, in, arm.path(), "arm64", host()));
  // Only the archive shared by the two "a" entries is left: the Mac package fails on its system
  // and "x" on its processor.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(NPMRegistry, SourcesOutsideTheRegistryAreRefusedBeforeAnyDownload) {
  const std::string good = publish("/a/-/a-1.0.0.tgz", "archive a");
  const std::string integrity = integrityOf("archive a");
  // The integrity is valid here, so the URL is the one reason left for a refusal.
  auto resolvedFrom = [&](const std::string& resolved) {
    return R"({"resolved":")" + resolved + R"(","integrity":")" + integrity + "\"}";
  };
  const std::string outside = "npm lock includes a package outside the supported public registry";
  const std::string invalidPath = "npm lock includes a local or invalid package path";
  // The URL has to be https, with exactly the expected host and port, no user name, no query, not
  // even a bare "?", no fragment, and a path ending in .tgz. A link entry is refused whatever its
  // URL. The path cases reuse the valid entry, so there the key alone is wrong.
  struct Case {
    // The key is pasted into JSON text: "g\\\\h" in the source is g\\h in the lockfile and g\h
    // once it is parsed.
    std::string key, entry, error;
  } cases[] = {
      {"node_modules/g", resolvedFrom("git+ssh://git@example.com/g.git#abc"), outside},
      {"node_modules/g", resolvedFrom("https://registry.example.com/g/-/g-1.0.0.tgz"), outside},
      {"node_modules/g", resolvedFrom("http://" + host() + "/g/-/g-1.0.0.tgz"), outside},
      {"node_modules/g", resolvedFrom(url("/g/-/g-1.0.0.tgz?x=1")), outside},
      {"node_modules/g", resolvedFrom(url("/g/-/g-1.0.0.tgz?")), outside},
      {"node_modules/g", resolvedFrom(url("/g/-/g-1.0.0.tgz#f")), outside},
      {"node_modules/g", resolvedFrom("https://me@" + host() + "/g/-/g-1.0.0.tgz"), outside},
      {"node_modules/g", resolvedFrom("https://127.0.0.1/g/-/g-1.0.0.tgz"), outside},
      {"node_modules/g", resolvedFrom(url("/g/-/g-1.0.0.zip")), outside},
      {"node_modules/g", resolvedFrom("file:../g"), outside},
      {"node_modules/g", R"({"link":true,"resolved":")" + url("/g.tgz") + "\"}", outside},
      {"node_modules/g", R"({"version":"1.0.0"})", outside},
      {"node_modules/g",
       R"({"resolved":")" + url("/g/-/g-1.0.0.tgz") +
           R"(","integrity":"sha1-2jmj7l5rSw0yVb/vlWAYkK/YBwk="})",
       "npm lock is missing SHA-512 integrity for a registry package"},
      {"lib/g", good, invalidPath},
      {"node_modules/../g", good, invalidPath},
      {"node_modules/g/", good, invalidPath},
      {"node_modules//g", good, invalidPath},
      {"node_modules/c:g", good, invalidPath},
      {"node_modules/g\\\\h", good, invalidPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.entry);
    server.clearRequests();
    // The valid entry sorts first: it is not fetched either.
    auto staged = stage(R"("node_modules/a":)" + good + ",\"" + c.key + "\":" + c.entry);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), c.error);
    // All entries are checked before the first request, so one bad entry keeps the good ones from
    // being fetched too.
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST_F(NPMRegistry, ServerFaultsAndBadArchivesFail) {
  Answer redirect = Answer::raw(302, "text/html", "");
  // The target is on the same registry host, so what is tested is that redirects are not followed
  // even there.
  redirect.headers.push_back({"Location", url("/elsewhere.tgz")});
  server.on("GET", "/moved.tgz", redirect);
  server.on("GET", "/gone.tgz", Answer::raw(404, "text/html", "gone"));
  Answer huge;
  huge.streamed = true;
  // One byte is sent but one more than the limit is declared, so the refusal must come from the
  // declared length, before the body is read.
  huge.declaredLength = kNPMArchiveLimit + 1;
  huge.chunks = {{"x"}};
  server.on("GET", "/huge.tgz", huge);
  // Small on the wire, 32 MiB and one byte once decoded.
  Answer bomb = Answer::raw(200, "application/octet-stream",
                            testing::compressed("gzip", "", kNPMArchiveLimit + 1, 'z'));
  // The header makes the client decode the body, so the limit has to hold for the decoded size and
  // not just for the bytes received.
  bomb.headers.push_back({"Content-Encoding", "gzip"});
  server.on("GET", "/bomb.tgz", bomb);
  server.on("GET", "/changed.tgz", Answer::raw(200, "application/octet-stream", "other bytes"));

  // No answer above serves the bytes that this integrity belongs to. The status and length cases
  // must therefore fail with their own message before the hash is compared.
  auto entry = [&](const std::string& path) {
    return R"("node_modules/p":{"resolved":")" + url(path) + R"(","integrity":")" +
           integrityOf("the locked bytes") + "\"}";
  };
  struct Case {
    std::string path, error;
  } cases[] = {
      {"/moved.tgz", "npm archive download returned HTTP 302"},
      {"/gone.tgz", "npm archive download returned HTTP 404"},
      {"/huge.tgz", "locked npm archive exceeds the remaining download budget"},
      {"/bomb.tgz", "npm archive exceeds its size limit or failed lockfile integrity"},
      {"/changed.tgz", "npm archive exceeds its size limit or failed lockfile integrity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto staged = stage(entry(c.path));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message(), c.error);
  }
  // Only the registry's answers were followed: the redirect's target never.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/elsewhere.tgz");

  // Nothing listens on port 1 of the loopback address.
  testing::TempDir fresh;
  npmDependencyInputs in = inputs(fresh.path(), R"("node_modules/p":{"resolved":"https://127.0.0.1:1/p.tgz","integrity":")" +
                                                    integrityOf("x") + "\"}");
  // The same address is passed as the registry host, so the source check passes and the failure
  // comes from the connection.
  auto unreachable = stageArchives(ctx, in, fresh.path(), "x64", "127.0.0.1:1");
  ASSERT_FALSE(unreachable);
  // Only the start is compared, because the rest of the message is the cause given for the failed
  // connection.
  EXPECT_TRUE(unreachable.error().message().starts_with("could not download a locked npm archive: "))
      << unreachable.error().message();
}

TEST_F(NPMRegistry, AtMostThreeHundredDistinctArchives) {
  std::string entries;
  // The last round first stages the 300 entries collected so far, p0 to p299, which is still
  // allowed, and then adds p300 as the one too many.
  for (int i = 0; i <= 300; ++i) {
    if (i == 300) {
      ASSERT_TRUE(stage(entries));
      EXPECT_EQ(server.requests().size(), 300u);
      // Cleared so that the final check sees only requests made for the 301 entries.
      server.clearRequests();
    }
    if (i) entries += ",";
    // The number is part of the bytes, so the digests differ; equal archives would count once and
    // never reach the limit.
    entries += "\"node_modules/p" + std::to_string(i) + "\":" +
               publish("/p" + std::to_string(i) + ".tgz", "archive " + std::to_string(i));
  }
  auto staged = stage(entries);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message(),
            "npm preparation permits up to 300 unique archives and 128 MiB of downloads");
  // Counted before the first download, so none was spent.
  EXPECT_TRUE(server.requests().empty());
}


// A fake docker for what a real engine cannot be made to show: it answers the
// image questions, fails or answers the volume commands as told, and logs
// every command.
class NPMFakeDocker : public ::testing::Test {
 protected:
  // A full digest of 64 hexadecimal characters, because a shorter identifier is not accepted as a
  // prepared image.
  const std::string kImage = "sha256:" + std::string(64, 'a');

  void SetUp() override {
    // The shift drops --host and the endpoint. The log gets two words per command, while create
    // also saves its full arguments in a second file. The first image question asks for the id,
    // another for the platform. A volume create prints its complaint even when told to succeed,
    // and an unexpected command fails with 9.
    testing::writeFile(bin.path() + "/docker", R"(#!/bin/sh
shift 2
echo "$1 $2" >> "$FAKE_LOG"
case "$1" in
  image) if [ "$4" = "{{.Id}}" ]; then echo )" + kImage + R"(; else echo "$FAKE_PLATFORM"; fi ;;
  volume)
    [ "$2" = inspect ] && { echo "$FAKE_VOLUME"; exit 0; }
    echo "volume name owned elsewhere" >&2; exit "$FAKE_CREATE_STATUS" ;;
  create) echo "$*" > "$FAKE_LOG.create" ;;
  start) printf '%s' "$FAKE_NPM_OUTPUT"; exit "$FAKE_NPM_STATUS" ;;
  inspect) echo "exited $FAKE_NPM_STATUS" ;;
  rm) ;;
  *) exit 9 ;;
esac
)");
    ::chmod((bin.path() + "/docker").c_str(), 0755);
    project.write("package.json", R"({"name":"app"})");
    project.write("package-lock.json", R"({"lockfileVersion":3,"packages":{"":{"name":"app"}}})");
    // Both files must be in the index, since the preparation refuses manifests that Git does not
    // track.
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", "npm"});
  }

  // The preparation's error and the docker commands it ran.
  std::pair<std::string, std::string> prepare() {
    platform::RootDir root = platform::RootDir::open(project.path()).value();
    auto prepared = PrepareNPM(base::Context::background(), root);
    // A refusal that comes before the first docker command leaves no log file, which counts as an
    // empty log.
    std::string log = std::filesystem::exists(logFile) ? testing::readFile(logFile) : "";
    // The script appends to the log, so it is removed for the next run. This also lets a test
    // check that the temporary folder is empty.
    std::filesystem::remove(logFile);
    return {prepared ? "" : prepared.error().message(), log};
  }

  testing::TempDir bin, tmp;
  testing::ProjectFixture project{true};
  // The member order matters: tmp comes before this path, and this path before the variable that
  // passes it to the script.
  std::string logFile = tmp.path() + "/docker.log";
  testing::ScopedEnv path{"PATH", bin.path() + ":/usr/bin:/bin"};
  testing::ScopedEnv host{"DOCKER_HOST", "unix:///run/fake.sock"};
  testing::ScopedEnv log{"FAKE_LOG", logFile};
  // The log and the preparation's temporary files share this folder, so a run folder left behind
  // would be noticed.
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path()};
};

TEST_F(NPMFakeDocker, EngineRefusalsEndThePreparationBeforeAnyContainer) {
  struct Case {
    // The platform is refused after two image questions, before any volume is touched. A failed
    // volume create ends the run at once. After a successful one the volume is still inspected,
    // because Docker's create also succeeds for a volume that already exists.
    std::string platform, createStatus, volume, error, commands;
  } cases[] = {
      {"linux/s390x", "0", "", "npm preparation requires the Linux amd64 or arm64 Node 24 image",
       "image inspect\nimage inspect\n"},
      {"windows/amd64", "0", "", "npm preparation requires the Linux amd64 or arm64 Node 24 image",
       "image inspect\nimage inspect\n"},
      // A volume of that name that is not ours cannot be created over...
      {"linux/amd64", "1", "", "could not create the local npm dependency volume",
       "image inspect\nimage inspect\nvolume create\n"},
      // ... and one that exists with other settings is not used.
      {"linux/arm64", "0", "local 0 someone-else",
       "run varnu prepare npm for the current package lock and Docker image",
       "image inspect\nimage inspect\nvolume create\nvolume inspect\n"},
      {"linux/amd64", "0", "{{unreadable}}",
       "run varnu prepare npm for the current package lock and Docker image",
       "image inspect\nimage inspect\nvolume create\nvolume inspect\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + c.platform);
    testing::ScopedEnv platform("FAKE_PLATFORM", c.platform);
    testing::ScopedEnv create("FAKE_CREATE_STATUS", c.createStatus);
    testing::ScopedEnv volume("FAKE_VOLUME", c.volume);
    auto [error, commands] = prepare();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(commands, c.commands);
    // The run folder is gone; only the log was left in the temporary folder.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

TEST_F(NPMFakeDocker, OnlyTrackedManifestsInAGitWorkingTreeArePrepared) {
  testing::ScopedEnv platform("FAKE_PLATFORM", "linux/amd64");
  // With --cached the lockfile stays on disk and leaves only the index, so this tests tracking and
  // not a missing file.
  project.git({"rm", "-q", "--cached", "package-lock.json"});
  EXPECT_EQ(prepare().first,
            "track package.json and package-lock.json in the project before preparing npm");
  // Without the repository the question of tracked files cannot be asked, and a different message
  // is expected.
  std::filesystem::remove_all(project.path() + "/.git");
  EXPECT_EQ(prepare().first, "npm preparation requires a Git working tree");
}

// The flow of `prepare npm` and the editor's prepare-npm over a container run
// the fake reports: npm's output is kept as npm wrote it, also when npm failed
// (each face sanitises it for its own medium).
TEST_F(NPMFakeDocker, ThePreparationFlowKeepsNpmsOutputAlsoWhenItFailed) {
  // The key is built as the preparation builds it, from the resolved path, so a temporary folder
  // behind a symbolic link still gives the same volume.
  const std::string key = npmVolumeKey(platform::resolvePath(project.path()).value(), kImage,
                                       project.read("package-lock.json"));
  testing::ScopedEnv platform("FAKE_PLATFORM", "linux/arm64");
  testing::ScopedEnv create("FAKE_CREATE_STATUS", "0");
  // Ending in this key, the volume's settings match and the run goes on to the container; the
  // refusal test above ends them in another text.
  testing::ScopedEnv volume("FAKE_VOLUME", "local 0 " + key);
  platform::RootDir root = platform::RootDir::open(project.path()).value();
  // On success a line feed and a closing line follow npm's output, even when that output is empty.
  // On failure the output stays as it is, with its escape byte and carriage return, and nothing is
  // added.
  struct Case {
    std::string status, output, kept, error;
  } cases[] = {
      {"0", "added 1 package\n", "added 1 package\n\nPrepared npm dependencies for this project.\n",
       ""},
      {"0", "", "\nPrepared npm dependencies for this project.\n", ""},
      {"1", "npm ERR! \x1b[31mEINTEGRITY\r\n", "npm ERR! \x1b[31mEINTEGRITY\r\n",
       "npm dependency preparation failed with exit code 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    testing::ScopedEnv status("FAKE_NPM_STATUS", c.status);
    testing::ScopedEnv output("FAKE_NPM_OUTPUT", c.output);
    cli::npmPreparation prepared = cli::prepareNPM(base::Context::background(), root);
    EXPECT_EQ(prepared.status ? "" : prepared.status.error().message(), c.error);
    EXPECT_EQ(prepared.output, c.kept);
    // The sequence is the same for every exit status: the container is inspected after it ends and
    // removed last, also when npm failed.
    EXPECT_EQ(testing::readFile(logFile),
              "image inspect\nimage inspect\nvolume create\nvolume inspect\ncreate --label\n"
              "start --attach\ninspect --format\nrm -f\n");
    std::filesystem::remove(logFile);
  }
  // The locked-down container runs as the image's user over the volume.
  std::string created = testing::readFile(logFile + ".create");
  // The spaces around each part make it match whole arguments, so a longer value that merely
  // starts the same would not pass.
  for (const std::string& part : std::vector<std::string>{" --name varnu-npm-" + key + "-prepare ", " --network none ",
                           " --user 1000:1000 ",
                           " --mount type=volume,source=varnu-npm-" + key + ",target=/home/node ",
                           " " + kImage + " --kill-after=3s 75s /bin/sh -c set -eu\n"}) {
    EXPECT_NE(created.find(part), std::string::npos) << part << "\n" << created;
  }
  // After the script text, sh -c takes these two words as $0 and $1, so the key reaches the script
  // as an argument and is not pasted into its text. The line feed comes from the fake's echo.
  EXPECT_TRUE(created.ends_with(" varnu-npm-prepare " + key + "\n")) << created;
  EXPECT_EQ(created.find("--env CI=true"), std::string::npos);
}

}  // namespace
}  // namespace varnu::project
