// Process entry and the command dispatcher.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/writer.h"

namespace varnu::cli {

// Where a command writes: results to `out`, prompts, progress and notices to `err`.
struct Streams {
  base::Writer& out;
  base::Writer& err;
};

// Dispatches `args` (the arguments after the program name) to a command.
base::Status run(const base::Context& ctx, const std::vector<std::string>& args,
                 Streams& io);

// The whole process: interrupt handling, the queue-progress hook, run, and the
// single "varnu:" line with exit status 1 on failure.
int processEntry(const std::vector<std::string>& args);

}  // namespace varnu::cli
