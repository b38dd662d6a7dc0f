// The verification profiles: the test suites a project can be run with in a
// locked-down local Docker container.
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
