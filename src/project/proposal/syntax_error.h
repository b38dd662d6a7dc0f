// SyntaxError: a proposal that breaks the syntax of a file, one of the two
// proposal failures that allow a repair request. The local check that finds
// it plugs into the proposal exchange as a SyntaxCheck.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json_codec.h"

namespace varnu::project {

struct EditPlan;

// The payload of the error; also the problem record a checker program prints
// ("line", "text"). The path is set by the check, not by the checker.
struct SyntaxError : base::ErrorPayload {
  std::string Path;
  int64_t Line = 0;  // 0 when unknown
  std::string Text;

  // The quoted path, followed by " at line N" when the line is known.
  std::string Location() const;
  // "the proposed edit introduces a syntax error in LOCATION: TEXT".
  std::string message() const;

  static const base::RecordCodec<SyntaxError>& jsonCodec();
};

// The error carrying `problem` as its payload.
base::Error syntaxError(const SyntaxError& problem);

// Checks the changes of a proposed plan; returns the first syntax error or
// the context's error. Empty where no check runs.
using SyntaxCheck = std::function<base::Status(const base::Context&, const EditPlan&)>;

}  // namespace varnu::project
