// varnu editor --stdio: one JSON request line in, events out, and decision
// lines while a review waits. The process serves exactly one request.
//
//   -> {"action":"ask","server":"https://...","token":"...","prompt":"why?","stream":true}
//   <- {"kind":"delta","text":"Be"}
//   <- {"kind":"answer","text":"Because...","history":[...]}
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"
#include "cli/command.h"

namespace varnu::cli {

// The whole protocol for one request read from `input` (a descriptor),
// events written to `out`.
base::Status runEditor(const base::Context& ctx, int input, base::Writer& out);

// varnu editor --stdio, and varnu editor --acp for editors of the Agent
// Client Protocol (acp_agent.h).
base::Status editorCommand(const base::Context& ctx, const std::vector<std::string>& args,
                           Streams& io);

}  // namespace varnu::cli
