// The local syntax check of a proposed plan: every changed Go, Python,
// JavaScript or TypeScript file is parsed, and a change that breaks a file
// that parsed before is refused with a SyntaxError.
//
//   VARNU_CHECK(CheckSyntax(ctx, plan));   // or pass CheckSyntax as a SyntaxCheck
//
// Go is parsed in process. Python and JavaScript/TypeScript go to a python3
// (or python) or node found on PATH, run with a tiny environment in the
// temporary folder with our own checker program on its command line and the
// texts as JSON on standard input. A missing interpreter, a crash, a timeout
// or unreadable output never blocks an edit: the check then passes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "project/proposal/change.h"
#include "project/proposal/edit_plan.h"
#include "project/proposal/syntax_error.h"

namespace varnu::project {

inline constexpr std::chrono::seconds kSyntaxCheckDeadline{4};
inline constexpr std::chrono::seconds kSyntaxCheckDrain{1};
// Messages of the external checkers are cut to this many characters.
inline constexpr size_t kSyntaxMessageLimit = 240;

// The checker programs, run with "-c" (Python) and "-e" (Node).
extern const std::string_view kPythonSyntaxChecker;
extern const std::string_view kNodeSyntaxChecker;

// Checks the plan's changes in order (moves and removals are not checked);
// the first SyntaxError found, or the context's error when it ended.
base::Status CheckSyntax(const base::Context& ctx, const EditPlan& plan);

// The first syntax error of a Go text, without its path.
std::optional<SyntaxError> goSyntax(std::string_view text);

// The first of `names` found on PATH as an absolute path outside a
// Microsoft/WindowsApps folder (whose entries are store stubs, not
// interpreters), or empty.
std::string findSyntaxTool(const std::vector<std::string>& names);

// Runs `tool` with `arguments` over the change; the problem it reports, or
// nothing, also when it could not run or answered anything else.
std::optional<SyntaxError> externalSyntax(const base::Context& ctx, const std::string& tool,
                                          const std::vector<std::string>& arguments,
                                          const Change& change);

}  // namespace varnu::project
