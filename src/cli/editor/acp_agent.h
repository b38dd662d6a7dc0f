// varnu editor --acp: an agent of the Agent Client Protocol on standard input
// and output, through which any ACP editor drives the same turns, reviews and
// undo as the terminal. Nothing is written to the project but through a
// permission the user granted in the editor.
//
//   -> {"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}}
//   <- {"jsonrpc":"2.0","id":0,"result":{"protocolVersion":1,"agentCapabilities":{...}}}
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"

namespace varnu::cli {

// Serves the editor on `input` (a descriptor) and `out` until input ends.
base::Status runAcp(const base::Context& ctx, int input, base::Writer& out);

}  // namespace varnu::cli
