// `varnu prepare npm` and `varnu verify npm` end to end: one tiny locked
// package downloaded for real from the public npm registry, installed offline
// into a dependency volume of the test engine, and tested against it.
#include <gtest/gtest.h>
#include <glob.h>

#include <cstdlib>

#include "engine.h"
#include "platform/files.h"
#include "project/verify/npm_archives.h"
#include "project/verify/npm_inputs.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

// There is no scripts entry, so the first verification in the test below has nothing to run and
// must be refused.
constexpr std::string_view kManifest =
    R"({"name":"app","version":"1.0.0","dependencies":{"is-number":"7.0.0"}})";

// A dependency-free package of a few kilobytes; its integrity as published.
std::string lockfile() {
  // The root entry repeats the name, version and dependency of kManifest; change them together,
  // since a locked install needs the two files to agree. The host comes from npmRegistryHost, so
  // the lock follows the value used by the code under test.
  return R"({"name":"app","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{)"
         R"("":{"name":"app","version":"1.0.0","dependencies":{"is-number":"7.0.0"}},)"
         R"("node_modules/is-number":{"version":"7.0.0","resolved":"https://)" +
         std::string(project::npmRegistryHost()) +
         R"(/is-number/-/is-number-7.0.0.tgz","integrity":"sha512-41Cifkg6e8TylSpdtTpeLVMqvSBEVzTttHvERD741+pnZ8ANv0004MRL43QKPDlK9cGvNp6NZWZUBlbGXYxxng==",)"
         R"("license":"MIT","engines":{"node":">=0.12.0"}}}})";
}

// Each test runs whole varnu commands in a fresh project, but against the engine shared by the
// test binary. Volumes outlive a project there, so the tests remove the ones they create.
class DockerNPM : public ::testing::Test {
 protected:
  void SetUp() override { requireImage("node"); }
  void commit() {
    project.git({"add", "-A"});
    project.git({"commit", "-q", "-m", "c"});
  }
  RunResult run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = project.path();
    std::map<std::string, std::string> proxies;
    // dockerEnv sets no proxy variables, so those of the host are handed on for the real download;
    // unset ones are left out rather than passed as empty.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      if (const char* value = std::getenv(name)) proxies[name] = value;
    }
    proxies["VARNU_TOKEN"] = kToken;
    proxies["VARNU_SERVER"] = studio.origin();
    o.env = dockerEnv(home.path(), tmp.path(), proxies);
    o.timeoutMs = 200000;
    return VarnuProcess::start(o).wait();
  }
  std::string ourVolumes() {
    return docker({"volume", "ls", "-q", "--filter", "label=io.varnu.npm-dependencies"});
  }
  // What a run left behind: containers of any run and run folders.
  std::string leftovers() {
    // The -a flag lists stopped containers too, so one that ended without being removed is also
    // found. Container ids and folder paths go into one string, which is empty when nothing is
    // left.
    std::string left = docker({"ps", "-aq", "--filter", "label=io.varnu.verification=true"});
    glob_t found{};
    ::glob((tmp.path() + "/varnu-*").c_str(), 0, nullptr, &found);
    for (size_t i = 0; i < found.gl_pathc; ++i) left += found.gl_pathv[i];
    ::globfree(&found);
    return left;
  }
  // The key of the project's volume for `lock` and the test image.
  std::string keyFor(const std::string& lock) {
    std::string image = docker({"image", "inspect", "--format", "{{.Id}}", "node:24-bookworm-slim"});
    // The id comes with a trailing newline that would change the key. For empty output
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so erase clears the string instead of
    // throwing.
    image.erase(image.find_last_not_of('\n') + 1);
    // These inputs must match what the program uses, down to the resolved form of the path, or the
    // tests would look for a volume of another name.
    return project::npmVolumeKey(platform::resolvePath(project.path()).value(), image, lock);
  }

  FakeStudio studio;
  ProjectFixture project{true};
  TempDir home, tmp;
};

TEST_F(DockerNPM, PreparedOnceThenTestedUntilTheLockChanges) {
  const std::string lock = lockfile();
  project.write("package.json", std::string(kManifest));
  project.write("package-lock.json", lock);
  commit();

  RunResult prepared = run({"prepare", "npm"});
  ASSERT_EQ(prepared.exitCode, 0) << prepared.out << prepared.err;
  EXPECT_EQ(prepared.err, "Preparing locked dependencies from the public npm registry\u2026\n");
  EXPECT_NE(prepared.out.find("added 1 package"), std::string::npos) << prepared.out;
  EXPECT_TRUE(prepared.out.ends_with("\nPrepared npm dependencies for this project.\n"));
  const std::string key = keyFor(lock);
  // The whole list is compared, so a second labelled volume fails this too, including one that
  // another test left in the shared engine.
  EXPECT_EQ(ourVolumes(), "varnu-npm-" + key + "\n");
  EXPECT_EQ(leftovers(), "");

  // Prepared, but there is nothing to test yet.
  RunResult untested = run({"verify", "npm"});
  EXPECT_EQ(untested.err,
            "varnu: declare scripts.test in package.json before running npm verification\n");

  // Only package.json gains a script; the lock keeps its exact bytes, so the volume prepared above
  // still belongs to the project.
  project.write("package.json",
                R"({"name":"app","version":"1.0.0","scripts":{"test":"node check.js"},)"
                R"("dependencies":{"is-number":"7.0.0"}})");
  // If the package is missing, require throws and the script fails before it prints, so the
  // printed line proves that the volume was mounted where Node looks for it.
  project.write("check.js", "const isNumber = require('is-number');\n"
                            "if (!isNumber(5) || isNumber('x')) process.exit(1);\n"
                            "console.log('is-number works');\n");
  commit();
  RunResult verified = run({"verify", "npm"});
  EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("is-number works\n"), std::string::npos) << verified.out;
  EXPECT_TRUE(verified.out.ends_with("Verification passed.\n")) << verified.out;

  // A proposal is tested against the same volume, after the working tree.
  studio.on("POST", "/api/complete",
            Answer::reply(R"({"summary":"Say","files":[{"path":"check.js",)"
                          R"("find":"is-number works","lines":["proposal works"]}]})"));
  RunResult compared = run({"edit", "-f", "check.js", "--verify", "npm", "--compare-tests", "x"});
  EXPECT_EQ(compared.exitCode, 0) << compared.err;
  // Each search below starts at its own heading, so text of one run is not taken for the other's.
  // `tree` needs no check of its own: if its heading is missing it is npos, and a find from npos
  // returns npos, which fails the expectation.
  size_t tree = compared.out.find("\nWorking tree \u00b7 exit 0\n");
  size_t proposal = compared.out.find("\nProposal \u00b7 exit 0\n");
  ASSERT_NE(proposal, std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("is-number works", tree), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find("proposal works", proposal), std::string::npos) << compared.out;
  EXPECT_TRUE(compared.out.ends_with("Change was not applied.\n")) << compared.out;

  // The second preparation finds the ready marker and ends at once.
  RunResult again = run({"prepare", "npm"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // The output is compared as a whole, so an install log ahead of this line would fail the test.
  EXPECT_EQ(again.out, "\nPrepared npm dependencies for this project.\n");

  // A changed lock names another volume, which does not exist.
  project.write("package-lock.json", lock + "\n");
  commit();
  RunResult stale = run({"verify", "npm"});
  EXPECT_EQ(stale.err,
            "varnu: run varnu prepare npm for the current package lock and Docker image\n");
  EXPECT_EQ(stale.out, "Running npm verification in local Docker\u2026\n");
  EXPECT_EQ(leftovers(), "");
  // `key` was computed from the original lock, so this removes the volume that was prepared and
  // not the one that the changed lock names.
  docker({"volume", "rm", "varnu-npm-" + key});
}

TEST_F(DockerNPM, OnlyAVolumeOfOursWithItsReadyMarkerIsUsed) {
  // Nothing to download: the lock has its root entry alone.
  const std::string lock = R"({"lockfileVersion":3,"packages":{"":{"name":"app"}}})";
  project.write("package.json", R"({"name":"app"})");
  project.write("package-lock.json", lock);
  commit();
  // The name follows from path, image and lock alone, so the test can take it before the program
  // has prepared anything.
  const std::string name = "varnu-npm-" + keyFor(lock);
  int status = 1;
  // The name is right but the label value is not the key, so a program that went by the name alone
  // would wrongly accept this volume.
  docker({"volume", "create", "--label", "io.varnu.npm-dependencies=someone-else", name}, &status);
  ASSERT_EQ(status, 0);

  RunResult prepared = run({"prepare", "npm"});
  EXPECT_EQ(prepared.exitCode, 1);
  EXPECT_EQ(prepared.err,
            "Preparing locked dependencies from the public npm registry\u2026\n"
            "varnu: run varnu prepare npm for the current package lock and Docker image\n");
  // The refusal must leave the foreign volume in place with its label unchanged.
  EXPECT_EQ(docker({"volume", "inspect", "--format",
                    "{{index .Labels \"io.varnu.npm-dependencies\"}}", name}),
            "someone-else\n");
  EXPECT_EQ(leftovers(), "");
  // The name has to be free before the next create, because Docker hands back an existing volume
  // of that name with its old labels.
  docker({"volume", "rm", name});

  // Ours, but never filled (as after a failed preparation): not used.
  docker({"volume", "create", "--label", "io.varnu.npm-dependencies=" + keyFor(lock), name},
         &status);
  ASSERT_EQ(status, 0);
  // This script would pass, so verification gets beyond the scripts.test check and only the
  // unfilled volume can stop it. The lock is the same, so `name` still fits.
  project.write("package.json", R"({"name":"app","scripts":{"test":"node -e 0"}})");
  commit();
  RunResult unfilled = run({"verify", "npm"});
  // Unlike a missing volume, which is refused with a message on standard error, an unfilled one
  // shows up as a failed run with exit code 2 and its advice on standard output.
  EXPECT_EQ(unfilled.err, "varnu: verification failed with exit code 2\n");
  EXPECT_EQ(unfilled.out, "Running npm verification in local Docker\u2026\n"
                          "Run varnu prepare npm for the current package lock and Docker image.\n");
  docker({"volume", "rm", name});
}

}  // namespace
}  // namespace varnu::testing
