// The rules of starting a child that hold on every system: which options are
// runnable, the environment a child gets, how much captured output is kept,
// how long a wait may last, and how the search path is walked. For the
// system folders of platform only; each system's process.cpp makes the calls.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process.h"

namespace varnu::platform {

// Fails for options that name no program and for a context that has ended:
// then nothing is started.
base::Status checkProcessOptions(const base::Context& ctx, const ProcessOptions& options);

// How a system spells its environment: POSIX names are case-sensitive;
// Windows names are not, and its per-drive entries ("=C:=C:\\work") begin
// with "=", which is part of the name there.
enum class EnvNames { kPosix, kWindows };

// The child's environment: `ours` (this process's, "NAME=value") or
// options.env, then options.extraEnv, in that order, less the names of
// options.dropEnv (compared ignoring case) and, unless the child takes over
// our console, less VARNU_TOKEN.
std::vector<std::string> childEnvironment(const ProcessOptions& options,
                                          const std::vector<std::string>& ours, EnvNames names);

// Appends to `into` what of `bytes` fits under `limit`; true when some did
// not fit (the stream overflowed).
bool keepWithinLimit(std::string& into, size_t limit, std::string_view bytes);

// How long the next wait of a running child may last, in milliseconds (-1:
// no limit): until the context's deadline, and once the child has exited
// until the end of the bounded read of its pipes (`drainUntil`). Nothing when
// that read is over.
std::optional<int> childWaitMillis(const base::Context& ctx,
                                   std::optional<std::chrono::steady_clock::time_point> drainUntil);

// Walks the folders of a search path (`list`, split at `separator`) and
// returns the first candidate that `probe` accepts in one of them. An empty
// entry is the folder `emptyEntry` (the current one, on POSIX), or skipped
// when there is none.
std::optional<std::string> searchPath(
    std::string_view list, char separator, std::optional<std::string_view> emptyEntry,
    const std::function<std::optional<std::string>(const std::string& folder)>& probe);

// The error of a program that is not on the search path, which is named as
// the system's shell writes it ("$PATH", "%PATH%").
base::Error notOnSearchPath(const std::string& name, std::string_view pathVariable);

}  // namespace varnu::platform
