/*
 * Answers straight from the C library: strerror's words, and a comparison with ENOENT.
 */
#include "os/system_error.h"

#include <cerrno>
#include <cstring>

namespace varnu::os {

std::string systemErrorText(int code) { return std::strerror(code); }

bool isNotFoundError(int code) { return code == ENOENT; }

}  // namespace varnu::os
