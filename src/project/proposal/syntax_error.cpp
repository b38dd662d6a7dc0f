/*
 * Turns a SyntaxError into the text a reader sees, the JSON record and the error that carries it,
 * with the message built on the quoted location.
 */
#include "project/proposal/syntax_error.h"

#include "base/quote.h"

namespace varnu::project {

std::string SyntaxError::Location() const {
  if (Line < 1) return base::quote(Path);
  return base::quote(Path) + " at line " + std::to_string(Line);
}

std::string SyntaxError::message() const {
  return "the proposed edit introduces a syntax error in " + Location() + ": " + Text;
}

const base::RecordCodec<SyntaxError>& SyntaxError::jsonCodec() {
  // Path isn't a field here, so decoding a checker's answer can't set it.
  static const auto codec = base::RecordCodec<SyntaxError>("SyntaxError")
                                .field("line", &SyntaxError::Line, base::kOmitEmpty)
                                .field("text", &SyntaxError::Text);
  return codec;
}

base::Error syntaxError(const SyntaxError& problem) {
  return base::Error::withPayload(problem.message(), problem);
}

}  // namespace varnu::project
