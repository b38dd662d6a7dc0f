// Reparse points made for the Windows tests: a junction (a mount point, what
// `mklink /J` makes) and a symbolic link. Each returns false when the system
// cannot make one (Wine, for one, makes neither), for the test to skip.
#pragma once

#include <string>

namespace varnu::testing {

// `link` (a new, empty folder is made there) leads to the folder `target`.
bool makeJunction(const std::string& link, const std::string& target);
// `link` is a symbolic link holding `target`, made as a folder's when `folder`.
bool makeSymlink(const std::string& link, const std::string& target, bool folder);

// The words of a skip for a system that makes no reparse points.
inline constexpr const char* kNoReparsePoints =
    "this system cannot make reparse points (Wine: FSCTL_SET_REPARSE_POINT is not "
    "supported and CreateSymbolicLinkW makes no link), so links inside the root cannot be shown";

}  // namespace varnu::testing
