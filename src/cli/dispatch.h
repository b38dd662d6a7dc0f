// Process entry and the command table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace varnu::cli {

// One row of the command table: the first argument, matched exactly, the
// command it runs, and whether it reports the remote worker's queue progress
// in its own output (the entry otherwise shows it on standard error).
struct Command {
  std::string_view name;
  CommandFn run;
  bool ownsProgress = false;
};

// Every command of the program, in the order of the help text.
const std::vector<Command>& commandTable();

// Dispatches `args` (the arguments after the program name) to a command.
base::Status run(const base::Context& ctx, const std::vector<std::string>& args,
                 Streams& io);

// The whole process: interrupt handling, the queue-progress hook, run, and the
// single "varnu:" line with exit status 1 on failure.
int processEntry(const std::vector<std::string>& args);

}  // namespace varnu::cli
