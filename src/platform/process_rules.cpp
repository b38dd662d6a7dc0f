/*
 * Settles the questions about a child that need no process call: whether to start it, which
 * environment it gets, how much output is kept, how long to wait and where its program lies. The
 * functions work from their arguments and keep no state between calls. The test of a folder is
 * handed in as a callback, so the path walk only splits the list and stops at the first hit.
 */
#include "platform/process_rules.h"

#include <algorithm>
#include <cctype>

#include "base/quote.h"

namespace varnu::platform {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view nameOf(std::string_view entry, EnvNames names) {
  // Starting at 1 skips the leading "=" of a per-drive entry: "=C:=C:\work" gives the name "=C:",
  // not an empty one.
  const size_t from = names == EnvNames::kWindows && entry.starts_with('=') ? 1 : 0;
  return entry.substr(0, entry.find('=', from));
}

}  // namespace

base::Status checkProcessOptions(const base::Context& ctx, const ProcessOptions& options) {
  if (options.argv.empty()) return base::fail("no program to run");
  return ctx.check();
}

std::vector<std::string> childEnvironment(const ProcessOptions& options,
                                          const std::vector<std::string>& ours, EnvNames names) {
  auto passed = [&options, names](std::string_view entry) {
    const std::string_view name = nameOf(entry, names);
    // Our token never reaches a child, whatever environment it is given.
    if (!options.inheritConsole) {
      const std::string_view token = "VARNU_TOKEN";
      // On Windows "varnu_token" is the same variable and goes too; on POSIX it is another name
      // and stays.
      if (names == EnvNames::kWindows ? equalIgnoringCase(name, token) : name == token) {
        return false;
      }
    }
    return std::none_of(options.dropEnv.begin(), options.dropEnv.end(),
                        [name](const std::string& drop) { return equalIgnoringCase(name, drop); });
  };
  std::vector<std::string> env;
  for (const auto& entry : options.env ? *options.env : ours) {
    if (passed(entry)) env.push_back(entry);
  }
  // Appended without looking for duplicates: a name also present above is then in the list twice,
  // the extra one later.
  for (const auto& entry : options.extraEnv) {
    if (passed(entry)) env.push_back(entry);
  }
  return env;
}

bool keepWithinLimit(std::string& into, size_t limit, std::string_view bytes) {
  // The inner min keeps the subtraction from wrapping. With a limit of 10, 8 bytes held and 5
  // arriving, room is 2: two are appended and the result is true. Filling the limit exactly is no
  // overflow.
  const size_t room = limit - std::min(limit, into.size());
  into.append(bytes.data(), std::min(bytes.size(), room));
  return bytes.size() > room;
}

std::optional<int> childWaitMillis(
    const base::Context& ctx, std::optional<std::chrono::steady_clock::time_point> drainUntil) {
  int timeout = ctx.millisUntilDeadline();
  if (!drainUntil) return timeout;
  // Rounded up, so a remaining 0.4 ms is a wait of 1 and not yet the end of the drain.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*drainUntil - std::chrono::steady_clock::now());
  const int drainMs = static_cast<int>(std::max<int64_t>(0, left.count()));
  if (drainMs == 0) return std::nullopt;
  // A negative timeout means no deadline; min would pick it and wait without end.
  return timeout < 0 ? drainMs : std::min(timeout, drainMs);
}

std::optional<std::string> searchPath(
    std::string_view list, char separator, std::optional<std::string_view> emptyEntry,
    const std::function<std::optional<std::string>(const std::string& folder)>& probe) {
  size_t start = 0;
  // With "<=" a trailing separator still yields its empty entry: in "/bin:" the last round starts
  // at 5, the size, and the next start of 6 ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() && !emptyEntry) continue;
    if (auto found = probe(std::string(entry.empty() ? *emptyEntry : entry))) return found;
  }
  return std::nullopt;
}

base::Error notOnSearchPath(const std::string& name, std::string_view pathVariable) {
  return base::Error(
      "exec: " + base::quote(name) + ": executable file not found in " + std::string(pathVariable),
      base::ErrorKind::kNotFound);
}

}  // namespace varnu::platform
