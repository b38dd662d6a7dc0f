// What every command shares: where it writes and its one signature.
#pragma once

#include <span>
#include <string>
#include <string_view>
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

// A command's entry. `args` is the whole argument list after the program
// name, so args[0] is the command's own name; each command checks the rest.
using CommandFn = base::Status (*)(const base::Context& ctx,
                                   const std::vector<std::string>& args, Streams& io);

// `items` with `separator` between them.
std::string joinWith(std::span<const std::string> items, std::string_view separator);

// The arguments after the command's name joined with single spaces.
std::string joinRest(const std::vector<std::string>& args);

// `words` joined with single spaces, surrounding white space trimmed (a
// prompt or a phrase given as several arguments).
std::string joinedText(const std::vector<std::string>& words);

}  // namespace varnu::cli
