// Bytes from the kernel's secure random source, for base's random identifiers.
// Part of the dependency-free layer under base (base sits below platform), so
// a failure comes back as an errno value for base to turn into its error.
#pragma once

#include <cstddef>

namespace varnu::os {

// Fills `size` bytes at `out`. Returns 0 or the errno of the failure; EINTR
// and short reads are retried.
int fillSecureRandom(char* out, size_t size);

}  // namespace varnu::os
