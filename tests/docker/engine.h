// A private Docker engine for the Docker end-to-end tests: started once for
// the whole test binary on its own socket and data folders, on the fastest
// storage driver that works on the machine (overlay2, fuse-overlayfs, vfs),
// stopped at the end, with the profile images loaded only when a test asks
// for them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace varnu::testing {

// The endpoint ("unix:///...") of the running test engine.
const std::string& dockerHost();

// Loads the test image of a profile ("python", "go" or "node") into the
// engine, building it first when the machine has no cached copy. Fails the
// calling test when it cannot.
void requireImage(const std::string& kind);

// Runs `docker --host ENDPOINT args...` and returns its standard output;
// `status` receives the exit status.
std::string docker(const std::vector<std::string>& args, int* status = nullptr);

// The environment for a varnu child that verifies against the test engine:
// PATH with docker, HOME, DOCKER_HOST, TMPDIR = `tmp`, plus `extra`.
std::map<std::string, std::string> dockerEnv(const std::string& home, const std::string& tmp,
                                             const std::map<std::string, std::string>& extra = {});

}  // namespace varnu::testing
