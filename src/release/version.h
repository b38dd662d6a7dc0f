// The program's version and the rule every release version follows.
#pragma once

#include <string_view>

namespace varnu::release {

// The version of this build: shown in the help text and compared with the
// signed release.
inline constexpr const char* kVersion = "0.4.81";

// Three dot-separated decimal numbers, each 0 or one to six digits without a
// leading zero.
bool validVersion(std::string_view version);

// Negative, zero or positive as `a` is older than, equal to or newer than `b`
// (both following the version rule; a part that is not a number counts as 0).
int CompareVersion(std::string_view a, std::string_view b);

}  // namespace varnu::release
