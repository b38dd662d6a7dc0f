// The recover command: finishes or rolls back an interrupted approved edit.
#pragma once

#include "base/error.h"
#include "cli/dispatch.h"

namespace varnu::cli {

// varnu recover, in the current folder: prints the recovery's message.
base::Status recoverCommand(Streams& io);

}  // namespace varnu::cli
