// One locked-down verification container: its create arguments and its life
// from creation to removal.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "project/verify/docker.h"
#include "project/verify/profiles.h"
#include "project/verify/verification.h"

namespace varnu::project {

// "varnu-verify-" and 26 lower-case base32 characters of 16 secure random bytes.
base::Result<std::string> newContainerName();

// The `docker create` arguments of a container that runs `profile`'s command
// over the read-only snapshot at `snapshotDir`: no network, read-only root,
// an unprivileged user, no capabilities, bounded CPU, memory, processes and
// files, and a time limit inside the container.
std::vector<std::string> verificationArgs(const std::string& name, const std::string& snapshotDir,
                                          const std::string& imageID,
                                          const verificationProfile& profile);

// Fields joined as one CSV record (the quoting the docker CLI's --mount reads).
std::string csvRecord(const std::vector<std::string>& fields);

// Creates the container labelled with a fresh owner token, starts it attached
// and reads its exit status. The container is removed on every way out, on a
// context of its own, and only when this run created it or it carries this
// run's token. A failing test suite is a result, not an error.
base::Result<Verification> runVerificationContainer(const dockerEngine& engine,
                                                    const base::Context& ctx,
                                                    const std::string& name,
                                                    std::vector<std::string> createArgs);

}  // namespace varnu::project
