/*
 * Installs a project's npm dependencies into a Docker volume, and later hooks that volume into a
 * verification run. Both paths derive the volume's name from the same key, so a run looks for the
 * volume of its own project, image and lockfile. PrepareNPM works in a temporary workspace: it
 * copies the two manifests, stages the archives, creates the volume and runs the install script in
 * a container. configureNPMVerification checks the labelled volume and fills in the profile;
 * whether the install finished is settled in the container, by the marker file.
 */
#include "project/verify/npm_preparation.h"

#include <chrono>
#include <string_view>

#include "base/unicode.h"
#include "platform/files.h"
#include "platform/tree.h"
#include "project/git_runner/git_output.h"
#include "project/selection/project_files.h"
#include "project/verify/container.h"
#include "project/verify/npm_archives.h"
#include "project/verify/npm_inputs.h"
#include "project/verify/verification_snapshot.h"

namespace varnu::project {

namespace {

using std::chrono::seconds;

// Written at creation and compared by requireNPMVolume, so changing it turns down volumes prepared
// before.
constexpr std::string_view kVolumeLabel = "io.varnu.npm-dependencies";

// Run by /bin/sh with the key as $1. The marker goes last, by a rename, so it
// exists only after a complete install; with it the run ends at once.
constexpr std::string_view kPrepareScript = R"SH(set -eu
key=$1
if [ -e /home/node/.varnu-npm-ready ] && [ "$(cat /home/node/.varnu-npm-ready)" = "$key" ]; then
  exit 0
fi
mkdir -p /tmp/project
cp /workspace/package.json /workspace/package-lock.json /tmp/project/
cd /tmp/project
/usr/local/bin/npm ci --offline --ignore-scripts --no-audit --no-fund --cache /tmp/npm-cache
mkdir -p node_modules
cp -a node_modules/. /home/node/
printf '%s\n' "$key" > /home/node/.varnu-npm-ready.tmp
mv /home/node/.varnu-npm-ready.tmp /home/node/.varnu-npm-ready
)SH";

// Run by /bin/sh with the key as $1: tests only over a volume prepared for
// exactly these inputs.
constexpr std::string_view kTestScript = R"SH(marker=/workspace/node_modules/.varnu-npm-ready
if [ "$(cat "$marker" 2>/dev/null || true)" != "$1" ]; then
  echo "Run varnu prepare npm for the current package lock and Docker image." >&2
  exit 2
fi
exec /usr/local/bin/npm --offline --ignore-scripts test
)SH";

// Both files must be tracked, each as a whole entry of the NUL-separated list.
base::Status requireTrackedManifests(const base::Context& ctx, const platform::RootDir& root) {
  auto listed = gitOutput(ctx, root, {"ls-files", "-z", "--", "package.json", "package-lock.json"});
  if (!listed) {
    return base::fail(base::contextErrorOr(ctx, "npm preparation requires a Git working tree"));
  }
  bool manifest = false, lockfile = false;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    size_t nul = rest.find('\0');
    std::string_view entry = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    manifest = manifest || entry == "package.json";
    lockfile = lockfile || entry == "package-lock.json";
  }
  if (!manifest || !lockfile) {
    return base::fail(
        "track package.json and package-lock.json in the project before preparing npm");
  }
  return {};
}

// Shared by both paths so that their keys agree; `root` is the project's folder, not the workspace
// or snapshot copy.
base::Result<std::string> volumeKey(const platform::RootDir& root, const std::string& imageID,
                                    std::string_view lockfile) {
  return npmVolumeKey(VARNU_TRY(CanonicalRoot(root)), imageID, lockfile);
}

}  // namespace

base::Result<std::string> npmArchitecture(const dockerEngine& engine, const base::Context& ctx,
                                          const std::string& imageID) {
  dockerOutput out = engine.command(
      ctx, {"image", "inspect", "--format", "{{.Os}}/{{.Architecture}}", imageID});
  // The text includes standard error, so a warning printed beside the platform also ends in
  // refusal.
  std::string_view platform = base::trimSpace(out.text);
  if (out.status && platform == "linux/amd64") return std::string("x64");
  if (out.status && platform == "linux/arm64") return std::string("arm64");
  return base::fail(base::contextErrorOr(
      ctx, "npm preparation requires the Linux amd64 or arm64 Node 24 image"));
}

base::Status requireNPMVolume(const dockerEngine& engine, const base::Context& ctx,
                              const std::string& name, const std::string& key) {
  dockerOutput out = engine.command(
      ctx, {"volume", "inspect", "--format",
            "{{.Driver}} {{len .Options}} {{index .Labels \"" + std::string(kVolumeLabel) + "\"}}",
            name});
  // Expects "local 0 " and the key. The option count matters because the local driver's options
  // can bind a volume to another place, such as a host folder.
  if (!out.status || base::trimSpace(out.text) != "local 0 " + key) {
    return base::fail(base::contextErrorOr(
        ctx, "run varnu prepare npm for the current package lock and Docker image"));
  }
  return {};
}

base::Result<Verification> PrepareNPM(const base::Context& parent, const platform::RootDir& root) {
  // One deadline of 180 seconds covers everything below, downloads and install included.
  base::Context ctx = parent.withTimeout(seconds(180));
  verificationProfile profile = *findVerificationProfile("npm");
  dockerEngine engine = VARNU_TRY(resolveDocker(ctx));
  std::string imageID = VARNU_TRY(verificationImage(engine, ctx, profile.image));
  std::string cpu = VARNU_TRY(npmArchitecture(engine, ctx, imageID));

  // Has to outlive the container run at the end, which reads the workspace inside it.
  platform::TempDir temp = VARNU_TRY(platform::TempDir::create("varnu-npm-"));
  std::string workspace = temp.path() + "/workspace";
  VARNU_CHECK(platform::makeDir(workspace, 0755));
  VARNU_CHECK(requireTrackedManifests(ctx, root));
  for (std::string_view name : {"package.json", "package-lock.json"}) {
    VARNU_CHECK(copyTrackedFile(root, workspace, name, kVerificationFileLimit));
  }
  npmDependencyInputs inputs = VARNU_TRY(readNPMDependencyInputs(workspace, false));
  // The key comes from the project's own lockfile bytes, not from the rewritten file that
  // stageArchives puts in their place. configureNPMVerification hashes the snapshot's lockfile, so
  // the same bytes there lead to the same key.
  std::string key = VARNU_TRY(volumeKey(root, imageID, inputs.lockfile));
  VARNU_CHECK(stageArchives(ctx, inputs, workspace, cpu));

  std::string volume = npmVolumeName(key);
  dockerOutput created = engine.command(
      ctx, {"volume", "create", "--driver", "local", "--label",
            std::string(kVolumeLabel) + "=" + key, volume});
  if (!created.status) {
    return base::fail(
        base::contextErrorOr(ctx, "could not create the local npm dependency volume"));
  }
  // docker volume create also succeeds for an existing volume of that name and leaves its labels
  // alone, so the result is checked.
  VARNU_CHECK(requireNPMVolume(engine, ctx, volume, key));

  profile.env.clear();
  profile.user = "1000:1000";
  profile.executableTmp = false;
  // Writable, unlike the mount in configureNPMVerification, as the script copies the installed
  // packages and the marker into it.
  profile.volumeMount = "type=volume,source=" + volume + ",target=/home/node";
  // After -c and the script, sh takes the next argument as $0, so the key arrives as $1.
  profile.command = {"/bin/sh", "-c", std::string(kPrepareScript), "varnu-npm-prepare", key};
  std::string name = volume + "-prepare";
  return runVerificationContainer(engine, ctx, name,
                                  verificationArgs(name, workspace, imageID, profile));
}

base::Status configureNPMVerification(const base::Context& ctx, const dockerEngine& engine,
                                      const platform::RootDir& root,
                                      const std::string& snapshotDir,
                                      const std::string& imageID, verificationProfile& profile) {
  npmDependencyInputs inputs = VARNU_TRY(readNPMDependencyInputs(snapshotDir, true));
  std::string key = VARNU_TRY(volumeKey(root, imageID, inputs.lockfile));
  std::string volume = npmVolumeName(key);
  // The label is set before the install runs, so this shows which inputs the volume was created
  // for, not that it is filled; the test script compares the marker for that.
  VARNU_CHECK(requireNPMVolume(engine, ctx, volume, key));
  // The mount point; tracked files under node_modules end the run here.
  VARNU_CHECK(platform::makeDir(snapshotDir + "/node_modules", 0755));
  // `profile` is changed only after the checks above have passed. volume-nocopy keeps Docker from
  // copying the image's files into the volume.
  profile.volumeMount =
      "type=volume,source=" + volume + ",target=/workspace/node_modules,readonly,volume-nocopy";
  profile.command = {"/bin/sh", "-c", std::string(kTestScript), "varnu-npm-test", key};
  return {};
}

}  // namespace varnu::project
