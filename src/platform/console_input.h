// The calls under the line readers that each system makes its own way, and
// the one rule of a line read without echo. For the platform layer only.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace varnu::platform {

enum class InputRead {
  kData,   // bytes were appended
  kEnd,    // the end of input came, after what was appended (possibly nothing)
  kAgain,  // nothing this time: wait for input again
};

// One read of `fd`, which a wait found readable, appended to `into`: at most
// `want` bytes of a pipe or file; of a console what one read gives, in
// UTF-8, which may be a few bytes more. Where a read can block after the wait
// (a console's line read waits for the whole line), `ctx` ending breaks it
// off: kAgain then, and the next wait reports the context's error.
base::Result<InputRead> readInput(const base::Context& ctx, int fd, std::string& into,
                                  size_t want);

// Drops what was typed on the console `fd` but not read yet; nothing for a
// pipe or a file.
void discardConsoleInput(int fd);

// One line of at most 65,536 bytes from `fd`, without its line end ("\n" or
// "\r\n"): the answer to a prompt whose echo is off. What the same read
// brought past the line is dropped.
base::Result<std::string> unechoedLine(const base::Context& ctx, int fd);

}  // namespace varnu::platform
