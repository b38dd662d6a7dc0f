// npm dependency preparation: verification containers have no network, so a
// project's locked npm dependencies are installed beforehand, once per
// project, lockfile and image, into a Docker volume that npm verification
// then mounts read-only.
//
//   Verification prepared = VARNU_TRY(PrepareNPM(ctx, root));   // exit status 0: ready
//
// The archives are fetched by us (npm_archives.h); `npm ci` runs fully offline
// in a locked-down container and writes a ready marker holding the volume's
// key last, so a volume without it is never used.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "platform/root_dir.h"
#include "project/verify/docker.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"

namespace varnu::project {

// Fills the project's dependency volume: checks the tracked package.json and
// package-lock.json, stages the verified archives and runs `npm ci` offline
// in a container. The result is that container's output and exit status (no
// baseline); an already prepared volume exits 0 at once.
base::Result<Verification> PrepareNPM(const base::Context& ctx, const platform::RootDir& root);

// For one npm verification run over `snapshotDir`: checks its npm inputs and
// that the volume prepared for them exists and is ours, and gives `profile`
// (the run's copy) the read-only volume mount and the test command.
base::Status configureNPMVerification(const base::Context& ctx, const dockerEngine& engine,
                                      const platform::RootDir& root,
                                      const std::string& snapshotDir,
                                      const std::string& imageID, verificationProfile& profile);

// npm's name of the image's processor: "x64" for linux/amd64, "arm64" for
// linux/arm64; any other platform is refused.
base::Result<std::string> npmArchitecture(const dockerEngine& engine, const base::Context& ctx,
                                          const std::string& imageID);

// The volume must have the local driver, no options and our label with `key`.
base::Status requireNPMVolume(const dockerEngine& engine, const base::Context& ctx,
                              const std::string& name, const std::string& key);

}  // namespace varnu::project
