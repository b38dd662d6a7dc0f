// update, install, uninstall and the launcher, end to end: real releases made
// by the varnu-release tool from the built programs, served over HTTPS by a
// local download server, installed by the test build of varnu (whose download
// base and signing key come from the environment).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_lock.h"
#include "release/client.h"
#include "release/install_archive.h"
#include "release/layout.h"
#include "release/products.h"
#include "release_files.h"
#include "support/fake_studio.h"
#include "support/fixtures.h"
#include "support/hold_rename.h"
#include "support/runner.h"

namespace varnu::testing {
namespace {

namespace fs = std::filesystem;

// Builds signed releases, serves them from a local HTTPS server and runs varnu against them,
// comparing messages, statuses and whole folder trees. publish() packs and signs a folder, lets
// the test alter it, and scripts the server with the result; run() then points varnu at that
// server and key through the environment. The key must exist before either, so SetUp makes it. One
// server lasts for a whole test, and a later publish() takes the place of the earlier release,
// which is how upgrades and downgrades are played out.
constexpr const char* kArchive = "varnu-linux-amd64.tar.gz";

// Gives each test its own home, work folder, server and signing key. The archive name, launcher
// and program are members so that the Windows fixture can swap them and keep the helpers.
class ReleaseE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNDER_WINE("the Linux programs (WindowsReleaseE2E installs the Windows ones)");
    makeKey();
  }

  // The tool writes the private key to the file and prints the public key as its first line. The
  // length check stops a cut or empty key here; a fatal failure during SetUp keeps the test body
  // from running.
  void makeKey() {
    keyFile_ = work_.path() + "/release-key.pem";
    RunResult key = tool({"keygen", keyFile_});
    ASSERT_EQ(key.exitCode, 0) << key.err;
    publicKey_ = key.out.substr(0, key.out.find('\n'));
    ASSERT_EQ(publicKey_.size(), 44u);
  }

  // A sanitizer build's program (over 100 MB) cannot travel in a release
  // archive, whose limit is 32 MiB; the release stage installs the real one.
  static bool programFitsAnArchive() {
    // Tests that install varnuBinary() ask this first and skip themselves when it does not fit.
    return fs::file_size(varnuBinary()) <= release::kMaxArchiveBytes;
  }

  // Borrows runVarnu by replacing its binary. The environment has no server or key settings, as
  // the tool works on local files.
  RunResult tool(const std::vector<std::string>& args) {
    RunOptions o;
    o.binary = VARNU_RELEASE_TOOL;
    o.args = args;
    o.env = home_.env();
    return runVarnu(o);
  }

  // Makes and serves a release of `version` whose archive holds `application`
  // and the built launcher, signed by the tool with the test key. `prepare`
  // may change the release folder before it is served.
  std::string publish(const std::string& version, const std::string& application = varnuBinary(),
                      const std::function<void(const std::string&)>& prepare = nullptr) {
    // The counter gives each release a fresh folder, so files of an earlier one cannot slip into
    // the next signature.
    const std::string folder = work_.path() + "/release-" + std::to_string(++releases_);
    fs::create_directories(folder);
    // Fills in a file for each published name. This comes before packing, so the real archive
    // replaces its placeholder; the others are served as they are, and the update test reads the
    // editor's back.
    for (std::string_view name : release::kArchiveNames) {
      writeFile(folder + "/" + std::string(name), "placeholder " + std::string(name));
    }
    EXPECT_EQ(tool({"pack", folder + "/" + archive_, application, launcher_}).exitCode, 0);
    // Signing follows packing because the signature covers the archive's content.
    EXPECT_EQ(tool({"sign", keyFile_, version, folder}).exitCode, 0);
    // A change made here breaks what was just signed, unless the callback signs again, as the
    // read-me case does.
    if (prepare) prepare(folder);
    // Serves whatever the folder holds now, the signed release.json among it. The bytes are read
    // at this point, so later edits of the folder do not reach the server.
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename();
      server_.on("GET", "/downloads/" + name,
                 Answer::raw(200, "application/octet-stream", readFile(entry.path())));
    }
    return folder;
  }

  // SSL_CERT_FILE makes the fake server's certificate acceptable to varnu. The base URL ends in a
  // slash because file names are appended to it, matching the paths scripted in publish().
  std::map<std::string, std::string> env() const {
    return home_.env({{"SSL_CERT_FILE", server_.caFile()},
                      {"VARNU_TEST_RELEASE_BASE_URL", server_.origin() + "/downloads/"},
                      {"VARNU_TEST_RELEASE_PUBLIC_KEY", publicKey_}});
  }

  // The working folder is work_, so a relative argument such as "saved" means a folder inside it.
  RunOptions varnu(const std::vector<std::string>& args) const {
    RunOptions o;
    o.binary = program_;
    o.args = args;
    o.env = env();
    o.cwd = work_.path();
    return o;
  }
  RunResult run(const std::vector<std::string>& args) const { return runVarnu(varnu(args)); }

  // Not created here: the installer makes it, and the refusal test relies on its absence.
  std::string base() const { return work_.path() + "/managed"; }
  std::string product() const { return base() + "/cli"; }
  // Takes the path of the program that was packed, not of the installed copy, and hashes its
  // bytes. Two programs published under one version would therefore get two folders.
  std::string versionFolder(const std::string& version, const std::string& application) const {
    return product() + "/versions/" + version + "-" + release::digestBytes(readFile(application));
  }

  HomeFixture home_;
  TempDir work_;
  FakeStudio server_{FakeStudio::kHttps};
  std::string keyFile_, publicKey_;
  int releases_ = 0;
  // The release's archive and launcher, and the varnu (with the tests'
  // release settings) that updates and installs: the Linux ones here.
  std::string archive_ = kArchive;
  std::string launcher_ = VARNU_LAUNCHER_BINARY;
  std::string program_ = VARNU_RELEASE_TEST_BINARY;
};

// The Windows programs under Wine (./dev test windows): the Windows varnu
// verifies and installs a release of varnu.exe served here over HTTPS, and
// the installed launcher starts it.
class WindowsReleaseE2E : public ReleaseE2E {
 protected:
  // Replaces the base SetUp instead of calling it, since that one skips under Wine. The
  // environment must name both programs, and makeKey() has to be called here again.
  void SetUp() override {
    if (!underWine()) GTEST_SKIP() << "needs the Windows programs under Wine (./dev test windows)";
    archive_ = "varnu-windows-amd64.zip";
    launcher_ = std::getenv("VARNU_TEST_WINDOWS_LAUNCHER");
    program_ = std::getenv("VARNU_TEST_WINDOWS_RELEASE_TEST");
    makeKey();
  }
};

TEST_F(ReleaseE2E, UpdateReportsTheSignedReleaseAndSavesTheArchive) {
  const std::string folder = publish("0.4.81");
  RunResult r = run({"update"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Current CLI 0.4.81\nVerified release 0.4.81\nArchive varnu-linux-amd64.tar.gz\n");
  EXPECT_EQ(r.err, "");

  fs::create_directories(work_.path() + "/saved");
  // The relative folder is reported back as an absolute path.
  r = run({"update", "--product", "editor", "--download", "saved"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Verified release 0.4.81 saved to " + work_.path() + "/saved/varnu-vscode.vsix\n");
  EXPECT_EQ(readFile(work_.path() + "/saved/varnu-vscode.vsix"), "placeholder varnu-vscode.vsix");

  r = run({"update", "extra"});
  EXPECT_EQ(r.err, "varnu: usage: varnu update [--product cli|desktop|editor] [--download DIRECTORY]\n");

  // Now the server offers a release older than the running 0.4.81; the signature is valid, but the
  // version alone gets it refused.
  publish("0.4.80");
  r = run({"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: the signed release 0.4.80 predates this CLI (0.4.81)\n");
}

TEST_F(ReleaseE2E, InstallAgainChangesNothingAndAnUpgradeKeepsTheLauncher) {
  if (!programFitsAnArchive()) GTEST_SKIP() << "this build's varnu is larger than a release archive may be";
  publish("0.4.81");
  // Without --directory: the user's data folder.
  const std::string defaultBase = home_.home() + "/.local/share/VarnuAI/Install";
  RunResult r = run({"install"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Installed Varnu cli 0.4.81\nLaunch from " + defaultBase + "/cli/varnu\n");
  // The lock lies in the base folder beside cli, not inside it.
  EXPECT_TRUE(fs::exists(defaultBase + "/.varnu-cli.lock"));

  // A second installation in another folder, independent of the default one; the rest of the test
  // works on this one.
  r = run({"install", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The baseline for the repeat below. A file's entry is its content followed by its mode, so a
  // changed permission shows up as well.
  std::map<std::string, std::string> first = snapshotTree(base());
  const std::string launcher = readFile(VARNU_LAUNCHER_BINARY);
  const std::string v1 = versionFolder("0.4.81", varnuBinary());
  EXPECT_EQ(first.at("cli/varnu"), launcher + " (mode 0700)");
  EXPECT_EQ(first.at(fs::relative(v1, base()).string() + "/varnu"),
            readFile(varnuBinary()) + " (mode 0700)");
  // The record names the version and the digests of both programs, and is readable by its owner
  // alone.
  EXPECT_EQ(first.at("cli/current.json"),
            R"({"product":"cli","version":"0.4.81","applicationSha256":")" +
                release::digestBytes(readFile(varnuBinary())) + R"(","launcherSha256":")" +
                release::digestBytes(launcher) + R"("} (mode 0600))");

  r = run({"install", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Installing the same release again succeeds and leaves contents and modes as they were.
  EXPECT_EQ(snapshotTree(base()), first);

  // The installed launcher starts the installed program.
  RunOptions viaLauncher = varnu({"help"});
  viaLauncher.binary = product() + "/varnu";
  r = runVarnu(viaLauncher);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 20 is the length of the expected first line with its newline; the rest of the help text is not
  // compared.
  EXPECT_EQ(r.out.substr(0, 20), "Varnu AI CLI 0.4.81\n");

  // An upgrade brings a new version folder and record, never a new launcher.
  publish("0.5.0", LAUNCH_PROBE_BINARY);
  r = run({"install", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Installed Varnu cli 0.5.0\nLaunch from " + product() + "/varnu\n");
  EXPECT_EQ(readFile(product() + "/varnu"), launcher);
  // The older version's folder stays after the upgrade; the new one is added beside it.
  EXPECT_TRUE(fs::exists(v1 + "/varnu"));
  EXPECT_TRUE(fs::exists(versionFolder("0.5.0", LAUNCH_PROBE_BINARY) + "/varnu"));

  // 0.4.90 is newer than the running 0.4.81, so it would pass the check on varnu's own version. It
  // is refused because the installation already stands at 0.5.0.
  publish("0.4.90");
  r = run({"install", "--directory", base()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: installed 0.5.0 is newer than release 0.4.90\n");

  // Uninstall removes what it vouches for and leaves what others put there.
  writeFile(v1 + "/notes.txt", "mine");
  fs::create_directories(product() + "/versions/unrelated");
  r = run({"uninstall", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Removed the managed Varnu cli installation.\n");
  std::map<std::string, std::string> left = snapshotTree(base());
  // The lock file outlives the uninstall, so it is taken out before the comparison.
  left.erase(".varnu-cli.lock");
  // Both versions' programs are gone, the older one too. A folder survives where something foreign
  // is left in it: notes.txt keeps the 0.4.81 folder, and that and "unrelated" keep versions and
  // cli. Modes 0700 come from the installer, 0755 and 0644 from the test.
  EXPECT_EQ(left, (std::map<std::string, std::string>{
                      {"cli", "<dir> (mode 0700)"},
                      {"cli/versions", "<dir> (mode 0700)"},
                      {fs::relative(v1, base()).string(), "<dir> (mode 0700)"},
                      {fs::relative(v1, base()).string() + "/notes.txt", "mine (mode 0644)"},
                      {"cli/versions/unrelated", "<dir> (mode 0755)"},
                  }));

  // With current.json gone there is nothing to uninstall, which is an error and not a silent
  // success.
  r = run({"uninstall", "--directory", base()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: stat \"" + product() + "/current.json\": No such file or directory\n");
}

TEST_F(ReleaseE2E, RefusedReleasesWriteNothing) {
  if (!programFitsAnArchive()) GTEST_SKIP() << "this build's varnu is larger than a release archive may be";
  // Edits a file in place: reads it whole, lets the callback change the bytes, and writes them
  // back.
  auto rewrite = [](const std::string& file, auto change) {
    std::string bytes = readFile(file);
    change(bytes);
    writeFile(file, bytes);
  };
  // Each case alters a correctly signed release after signing and names the exact reason varnu
  // must give.
  const struct {
    std::string label;
    std::function<void(const std::string&)> prepare;
    std::string error;
  } kCases[] = {
      {"archive changed after signing",
       [&](const std::string& f) { rewrite(f + "/" + kArchive, [](std::string& b) { b.back() ^= 1; }); },
       "the archive does not match the signed release. Check again for the current release"},
      {"manifest changed after signing",
       [&](const std::string& f) {
         // Whatever this byte holds, it ends up different: 'A' becomes 'B' and anything else
         // becomes 'A'. The file keeps its length.
         rewrite(f + "/release.json", [](std::string& b) { b[14] = b[14] == 'A' ? 'B' : 'A'; });
       },
       "release signature could not be verified"},
      {"signed with another key",
       [&](const std::string& f) {
         // A well-formed envelope, but signed by a key made on the spot, while varnu is given the
         // public half of the fixture's key.
         writeFile(f + "/release.json",
                   *tools::signEnvelope(tools::generateSigningKey()->privatePem,
                                        R"({"version":"0.4.81","sha256":{}})"));
       },
       "release signature could not be verified"},
      {"a read-me beside the programs",
       [&](const std::string& f) {
         // The archive is valid apart from one extra file between the two programs.
         std::string archive = *tools::buildArchive(
             kArchive, {{"varnu", readFile(varnuBinary())},
                        {"README", "read me"},
                        {"varnu-launcher", readFile(VARNU_LAUNCHER_BINARY)}});
         writeFile(f + "/" + kArchive, archive);
         // Signing again makes signature and digest match the altered archive, so the extra file
         // is the one reason left to refuse it.
         ASSERT_EQ(tool({"sign", keyFile_, "0.4.81", f}).exitCode, 0);
       },
       "unexpected file in the signed install archive"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    publish("0.4.81", varnuBinary(), c.prepare);
    RunResult r = run({"install", "--directory", base()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "varnu: " + c.error + "\n");
    // Not even the base folder or its lock exists, so the release is checked before anything is
    // written.
    EXPECT_FALSE(fs::exists(base()));
  }
}

TEST_F(ReleaseE2E, LauncherRunsOnlyTheVerifiedApplication) {
  publish("0.4.81", LAUNCH_PROBE_BINARY);
  ASSERT_EQ(run({"install", "--directory", base()}).exitCode, 0);

  // Spaces, quotes and an empty argument must reach the program unchanged. The probe prints each
  // argument in brackets and exits with 3, a status that the launcher has to pass on.
  RunOptions o = varnu({"a b", "it's", "\"quoted\"", "", "--flag=x y"});
  o.binary = product() + "/varnu";
  RunResult r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_EQ(r.out, "[a b]\n[it's]\n[\"quoted\"]\n[]\n[--flag=x y]\n");
  EXPECT_EQ(r.err, "");

  // Reached through a link, it still uses the folder of its real location.
  const std::string link = work_.path() + "/varnu-link";
  fs::create_symlink(product() + "/varnu", link);
  o.binary = link;
  EXPECT_EQ(runVarnu(o).exitCode, 3);

  // A copy elsewhere finds no record next to it.
  const std::string copy = work_.path() + "/elsewhere/varnu";
  fs::create_directories(work_.path() + "/elsewhere");
  // Copies the launcher alone. It looks for current.json in its own folder, and there is none.
  fs::copy_file(product() + "/varnu", copy);
  o.binary = copy;
  r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: open the installed Varnu application: stat \"" + work_.path() +
                       "/elsewhere/current.json\": No such file or directory\n");

  // A replaced application is never started.
  const std::string application = versionFolder("0.4.81", LAUNCH_PROBE_BINARY) + "/varnu";
  // Removed first because copy_file fails on an existing target.
  fs::remove(application);
  // The replacement is a working program, so what stops it is the digest recorded at installation,
  // not a failure to run.
  fs::copy_file(varnuBinary(), application);
  o.binary = product() + "/varnu";
  r = runVarnu(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "varnu: open the installed Varnu application: the installed executable could not be verified\n");

  // Nor does uninstall remove a file that is not the one it installed.
  r = run({"uninstall", "--directory", base()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: " + application + " differs from the managed executable\n");
  // The record is still there, so the refusal came before uninstall removed it.
  EXPECT_TRUE(fs::exists(product() + "/current.json"));
}

TEST_F(ReleaseE2E, TheConfigurationFolderIsLookedUpFirstEvenWithAGivenDirectory) {
  publish("0.4.81", LAUNCH_PROBE_BINARY);
  // Neither a home nor a usable configuration folder: the lookup fails the
  // command before anything is installed, a given folder or not.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"install", "--directory", base()},
        std::vector<std::string>{"uninstall", "--directory", base()},
        std::vector<std::string>{"install"}}) {
    SCOPED_TRACE(args.size());
    RunOptions o = varnu(args);
    // With HOME gone the configuration folder can come from XDG_CONFIG_HOME alone, and a relative
    // path there is not accepted.
    o.env.erase("HOME");
    o.env["XDG_CONFIG_HOME"] = "relative";
    RunResult r = runVarnu(o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "varnu: path in $XDG_CONFIG_HOME is relative\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(product()));
}

TEST_F(ReleaseE2E, TerminatedAtTheirLastRenameUpdateAndInstallLeaveNoTemporaries) {
  publish("0.4.81", LAUNCH_PROBE_BINARY);
  const std::string saved = work_.path() + "/saved";
  // Made beforehand for the download; the install creates its own folders.
  fs::create_directories(saved);
  // Each case names the prefix of the command's temporary entry and the folder where it appears:
  // update writes beside its target, install stages inside versions.
  const struct {
    std::vector<std::string> args;
    std::string prefix, folder;
  } cases[] = {
      {{"update", "--download", saved}, ".varnu-download-", saved},
      {{"install", "--directory", base()}, ".incoming-", product() + "/versions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Holds the program at the rename of an entry with this prefix. It has to be set up and added
    // to the environment before the process starts.
    HoldAtRename hold(c.prefix);
    RunOptions o = varnu(c.args);
    hold.addTo(o.env);
    VarnuProcess p = VarnuProcess::start(o);
    ASSERT_TRUE(hold.reached());
    // Proves that a temporary exists at this moment; otherwise finding none at the end would mean
    // nothing.
    ASSERT_EQ(entriesStartingWith(c.folder, c.prefix).size(), 1u);
    // The signal goes out while the rename is still held. In the other order the command could
    // finish normally before the signal arrived.
    p.signal(SIGTERM);
    hold.release();
    RunResult r = p.wait();
    EXPECT_FALSE(r.timedOut);
    // The process must end by the signal itself after cleaning up, not with an exit status of its
    // own.
    EXPECT_EQ(r.signal, SIGTERM) << "exit status " << r.exitCode << ": " << r.err;
    EXPECT_EQ(entriesStartingWith(c.folder, c.prefix), std::vector<std::string>{});
  }
  // The cancelled install made no version current; the next one does.
  EXPECT_FALSE(fs::exists(product() + "/current.json"));
  RunResult r = run({"install", "--directory", base()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(ReleaseE2E, InstallAndUninstallRemoveWhatAKilledInstallerLeft) {
  publish("0.4.81", LAUNCH_PROBE_BINARY);
  ASSERT_EQ(run({"install", "--directory", base()}).exitCode, 0);
  const std::string versions = product() + "/versions";
  // The clean state after one install, from which both expected trees below are built.
  const std::map<std::string, std::string> installed = snapshotTree(base());
  // What an installer killed before its renames leaves: a staging folder
  // with the whole program, and temporaries of files being published.
  auto leaveStaleFiles = [&] {
    // These names are the prefix followed by 16 hexadecimal digits, the form the installer's own
    // leftovers have. It is a function because the files are needed twice: the install removes the
    // first set.
    writeFile(versions + "/.incoming-0123456789abcdef/varnu", "a whole program");
    writeFile(versions + "/.incoming-0123456789abcdef/.varnu-install-00112233445566ff", "half");
    writeFile(product() + "/.varnu-install-aabbccddeeff0011", "a record being published");
  };
  // Names that are not of our making, and a staging folder holding another's file.
  writeFile(versions + "/.incoming-0123456789abcdeg/varnu", "not our name");
  // Here the name fits, but keep.txt is not an installer's file, so folder and content must stay.
  // The neighbours fail on the name: one ends in g, which is no hexadecimal digit, the other is
  // "notours".
  writeFile(versions + "/.incoming-fedcba9876543210/keep.txt", "someone else's");
  writeFile(product() + "/.varnu-install-notours", "someone else's");
  const std::map<std::string, std::string> foreign = {
      {"cli/.varnu-install-notours", "someone else's (mode 0644)"},
      {"cli/versions/.incoming-0123456789abcdeg", "<dir> (mode 0755)"},
      {"cli/versions/.incoming-0123456789abcdeg/varnu", "not our name (mode 0644)"},
      {"cli/versions/.incoming-fedcba9876543210", "<dir> (mode 0755)"},
      {"cli/versions/.incoming-fedcba9876543210/keep.txt", "someone else's (mode 0644)"},
  };

  leaveStaleFiles();
  RunResult r = run({"install", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The release is already installed, so the tree should be the clean one plus the foreign files
  // and nothing else.
  std::map<std::string, std::string> expected = installed;
  expected.insert(foreign.begin(), foreign.end());
  EXPECT_EQ(snapshotTree(base()), expected);

  leaveStaleFiles();
  r = run({"uninstall", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // After the uninstall the foreign files remain, with the lock and the two folders that still
  // hold them. Those three entries are copied from the clean tree, so their modes must not change
  // either.
  expected = foreign;
  expected[".varnu-cli.lock"] = installed.at(".varnu-cli.lock");
  expected["cli"] = installed.at("cli");
  expected["cli/versions"] = installed.at("cli/versions");
  EXPECT_EQ(snapshotTree(base()), expected);
}

TEST_F(ReleaseE2E, InstallersTakeTurnsOnTheLock) {
  if (!programFitsAnArchive()) GTEST_SKIP() << "this build's varnu is larger than a release archive may be";
  publish("0.4.81");
  // Both start before either is waited for, so they compete for one folder. The loser must wait
  // for the lock and then succeed as a repeated install.
  VarnuProcess first = VarnuProcess::start(varnu({"install", "--directory", base()}));
  VarnuProcess second = VarnuProcess::start(varnu({"install", "--directory", base()}));
  RunResult a = first.wait(), b = second.wait();
  EXPECT_EQ(a.exitCode, 0) << a.err;
  EXPECT_EQ(b.exitCode, 0) << b.err;
  // Neither process may leave a staging folder or a half-published file behind.
  for (const auto& [path, content] : snapshotTree(base())) {
    EXPECT_EQ(path.find(".incoming-"), std::string::npos) << path;
    EXPECT_EQ(path.find(".varnu-install-"), std::string::npos) << path;
  }

  // A lock held past the retries refuses the install.
  auto held = platform::FileLock::tryLock(base() + "/.varnu-cli.lock");
  // Two things are checked: that the attempt itself did not fail, and that it got the lock. The
  // test then holds it until the end of its scope.
  ASSERT_TRUE(held && *held);
  // Uninstall takes the same lock as install, and gives up before touching the installation.
  RunResult r = run({"uninstall", "--directory", base()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "varnu: could not acquire the installation lock\n");
  EXPECT_TRUE(fs::exists(product() + "/current.json"));
}

// The Windows archive is packed here from the cross-built programs: the
// archive's name, not the system packing it, chooses the format and the names
// inside, and the install code reads them back whole.
TEST_F(ReleaseE2E, PackMakesTheWindowsZipFromAnyFolder) {
  const std::string dist = work_.path() + "/dist";
  fs::create_directories(dist);
  // Two short texts serve as the programs. They lie outside dist and carry the names pack is
  // given, so they can be recognised when the archive is read back.
  writeFile(work_.path() + "/varnu.exe", "MZ application");
  writeFile(work_.path() + "/varnu-launcher.exe", "MZ launcher");
  RunResult packed = tool({"pack", dist + "/varnu-windows-amd64.zip", work_.path() + "/varnu.exe",
                           work_.path() + "/varnu-launcher.exe"});
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  const std::string archive = readFile(dist + "/varnu-windows-amd64.zip");
  // The expected layout is looked up by archive name, then the installer's own reader unpacks the
  // bytes. This ties the packing tool to the code that has to accept its output.
  auto files = release::readInstallArchive(
      release::archiveInstallSpec("varnu-windows-amd64.zip").value(), "varnu-windows-amd64.zip",
      archive);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(files->application, "MZ application");
  EXPECT_EQ(files->launcher, "MZ launcher");

  // The contents are the same and just the name differs: varnu.zip belongs to no installable
  // product, so pack refuses it and leaves no file.
  RunResult refused = tool({"pack", dist + "/varnu.zip", work_.path() + "/varnu.exe",
                            work_.path() + "/varnu-launcher.exe"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "varnu-release: \"varnu.zip\" is not the archive of an installable product\n");
  EXPECT_FALSE(fs::exists(dist + "/varnu.zip"));
}

TEST_F(WindowsReleaseE2E, InstallsVarnuExeWhoseLauncherStartsItAndUninstalls) {
  // The Windows program's path on the Linux side, used both for packing and for comparing the
  // installed copy and its digest.
  const std::string application = std::getenv("VARNU_TEST_WINDOWS_VARNU");
  publish("0.4.81", application);
  RunResult r = run({"update"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Current CLI 0.4.81\nVerified release 0.4.81\nArchive varnu-windows-amd64.zip\n");

  r = run({"install", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // varnu.exe prints the path in its own form, so the expected text goes through shownPath(); the
  // file checks below use the Linux path.
  EXPECT_EQ(r.out, "Installed Varnu cli 0.4.81\nLaunch from " + shownPath(product()) + "/varnu.exe\n");
  EXPECT_EQ(readFile(product() + "/varnu.exe"), readFile(launcher_));
  EXPECT_EQ(readFile(versionFolder("0.4.81", application) + "/varnu.exe"), readFile(application));
  EXPECT_EQ(readFile(product() + "/current.json"),
            R"({"product":"cli","version":"0.4.81","applicationSha256":")" +
                release::digestBytes(readFile(application)) + R"(","launcherSha256":")" +
                release::digestBytes(readFile(launcher_)) + R"("})");

  // The installed launcher verifies and starts the installed varnu.exe,
  // passing its arguments and status on.
  RunOptions viaLauncher = varnu({"help"});
  viaLauncher.binary = product() + "/varnu.exe";
  r = runVarnu(viaLauncher);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 20), "Varnu AI CLI 0.4.81\n");
  // Command names are case-sensitive, so this fails inside varnu.exe. It shows that the launcher
  // passes on a failing status and the error text too.
  viaLauncher.args = {"HELP"};
  r = runVarnu(viaLauncher);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "varnu: unknown command. Run varnu help\n");

  r = run({"uninstall", "--directory", base()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Removed the managed Varnu cli installation.\n");
  EXPECT_FALSE(fs::exists(product() + "/varnu.exe"));
  // Nothing foreign was put in the version folder this time, so the folder goes along with the
  // program.
  EXPECT_FALSE(fs::exists(versionFolder("0.4.81", application)));
}

}  // namespace
}  // namespace varnu::testing
