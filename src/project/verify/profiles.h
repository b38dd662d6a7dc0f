// The verification profiles: the test suites a project can be run with in a
// locked-down local Docker container, and what each runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/proposal/verification_profile_names.h"

namespace varnu::project {

// One entry of the profile table. A run works on its own copy: the npm
// profile gets its command and dependency volume for each run.
struct verificationProfile {
  std::string image;                 // must exist locally; never pulled
  std::vector<std::string> env;      // "NAME=value", in order
  std::vector<std::string> command;  // run under the container's time limit
  bool executableTmp = false;        // /tmp mounted exec instead of noexec
  std::string user;                  // "UID:GID"; empty means 65532:65532
  std::string volumeMount;           // one extra --mount value; empty means none
};

// The profile of `name`, or nullptr for a name that is not in the table.
const verificationProfile* findVerificationProfile(std::string_view name);

}  // namespace varnu::project
