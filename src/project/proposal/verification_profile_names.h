// The names of the verification profiles: what a proposal can be tested with
// and revised after. Here, below verification, so that the revision after a
// failed test can check a profile name without depending on the Docker layer.
#pragma once

#include <array>
#include <string_view>

namespace varnu::project {

// The profile names, in the order every usage text lists them.
inline constexpr std::array<std::string_view, 4> kVerificationProfiles = {"python", "go",
                                                                          "node", "npm"};

// True for the name of a verification profile (exact, case-sensitive).
constexpr bool isVerificationProfile(std::string_view name) {
  for (std::string_view profile : kVerificationProfiles) {
    if (profile == name) return true;
  }
  return false;
}

}  // namespace varnu::project
