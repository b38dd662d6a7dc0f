// What a system error number means, for base to turn into its error: the
// words the C library gives it, and whether it says a name does not exist.
#pragma once

#include <string>

namespace varnu::os {

std::string systemErrorText(int code);
bool isNotFoundError(int code);

}  // namespace varnu::os
