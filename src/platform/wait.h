// Waiting on a descriptor together with a command context.
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

// Waits until `fd` has something to read (data, its end, or an error that a
// read reports) or `ctx` is done; the context's error then, also when both
// happened. An interrupted wait is resumed.
base::Status waitReadable(const base::Context& ctx, int fd);

}  // namespace varnu::platform
