// How a child's start is spelled for CreateProcessW: its command line, which
// the child's C runtime splits back into arguments, and its environment
// block. For platform/windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnu::platform {

// True for a program that cmd.exe runs: a .bat or .cmd file.
bool isBatchFile(std::wstring_view program);

// The command line of `argv`. The program's name is read back by other rules
// (everything up to the next quote, backslashes as they are), so it is only
// put in quotes, and one with a quote is refused. Every argument is written
// so that the C runtime (and CommandLineToArgvW) reads it back as it was:
// bare when it has no blank and no quote, else quoted, with the backslashes
// before a quote and before the closing quote doubled and the quote escaped.
// A batch file is run by cmd.exe, which reads the line by rules of its own
// where no quoting makes a quote, a percent sign, an exclamation mark or a
// line break safe: those are refused, and every other argument is put in
// quotes, inside which cmd takes & | < > ^ as they are.
base::Result<std::wstring> commandLine(const std::vector<std::string>& argv, bool batch);

// The block CreateProcessW takes: "NAME=value" entries, each ended by a NUL,
// sorted by name ignoring case as Windows keeps it, and one more NUL. A name
// is there once: a later entry replaces an earlier one (extraEnv overrides
// what is inherited). Entries that are not NAME=value are left out.
std::wstring environmentBlock(const std::vector<std::string>& env);

}  // namespace varnu::platform
