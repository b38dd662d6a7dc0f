// Error values and Result<T>: how every failure travels up to the entry.
//
// Functions return Result<T> (a value or an Error) or Status (Result<void>).
// An Error carries one message text, an optional kind that callers branch on,
// an optional typed payload (HTTP status, match details...), an optional wrapped
// cause and, for joined errors, the list of errors it joins.
//
//   Result<Config> readConfig() {
//     auto text = readFile(path);
//     if (!text) return fail(Error::wrap(text.error(), "read settings"));
//     ...
//   }
//   if (errorIs(err, ErrorKind::Canceled)) ...
//   if (auto* r = errorAs<ResponseStatus>(err)) use(r->status);
//
// The text of a wrapping error already contains the cause's text; the cause is
// kept only so callers can look through the chain.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace varnu::base {

enum class ErrorKind {
  kNone,
  kCanceled,          // the command context was cancelled
  kDeadlineExceeded,  // a deadline of the context passed
  kNotFound,          // a file or record does not exist
  kEndOfInput,        // a reader reached the end of its input
  kBufferFull,        // a line did not fit the reader's buffer
  kLineTooLong,       // a line exceeded a line reader's maximum
  kRequestTooLarge,   // an encoded request is over the size limit
  kInvalidJSON,       // input was not the JSON expected
  kFlagHelp,          // the option parser saw -h or -help
  kOutsideRoot,       // a project path led outside the project (through a link)
  kShortBody,         // an answer's body ended before its declared length
};

// A typed payload attached to an error; found through the chain with errorAs.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
};

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kNone);

  // "context: cause" (the usual wrapping).
  static Error wrap(const Error& cause, std::string_view context);
  // A new message that already contains the cause's text (the %w form).
  static Error withCause(std::string message, const Error& cause);
  // One error whose text lists each error's text on its own line. The first
  // error stays the first line; an empty list is not allowed.
  static Error join(std::vector<Error> errors);
  // Joins `next` to `first`, keeping `first` as the first line.
  static Error join(Error first, Error next);

  template <class P>
  static Error withPayload(std::string message, P payload,
                           ErrorKind kind = ErrorKind::kNone) {
    Error e(std::move(message), kind);
    e.payload_ = std::make_shared<P>(std::move(payload));
    return e;
  }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }
  const std::vector<Error>& joined() const { return joined_; }
  const ErrorPayload* payload() const { return payload_.get(); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::kNone;
  std::shared_ptr<const Error> cause_;
  std::vector<Error> joined_;
  std::shared_ptr<const ErrorPayload> payload_;
};

// True when `err` or any error in its chain (causes and joined errors) has `kind`.
bool errorIs(const Error& err, ErrorKind kind);

namespace detail {
const ErrorPayload* findPayload(const Error& err,
                                bool (*match)(const ErrorPayload*));
}

// The first payload of type P found in the chain, or nullptr.
template <class P>
const P* errorAs(const Error& err) {
  return static_cast<const P*>(detail::findPayload(
      err, [](const ErrorPayload* p) { return dynamic_cast<const P*>(p) != nullptr; }));
}

using Unexpected = UnexpectedOf<Error>;
template <class T>
using Result = BasicResult<T, Error>;
using Status = BasicResult<void, Error>;

inline Unexpected fail(std::string message, ErrorKind kind = ErrorKind::kNone) {
  return Unexpected(Error(std::move(message), kind));
}
inline Unexpected fail(Error err) { return Unexpected(std::move(err)); }

// Standard errors with fixed texts.
Error canceledError();          // "context canceled"
Error deadlineExceededError();  // "context deadline exceeded"
Error endOfInputError();        // "EOF"

// An error for a failed system call: "<what>: " and the system's words for
// `errnum`; kNotFound when it says the name does not exist.
Error errnoError(std::string_view what, int errnum);

}  // namespace varnu::base

// Propagates the error of a Result expression, else yields its value.
#define VARNU_TRY(expr)                                      \
  ({                                                         \
    auto&& varnu_try_result_ = (expr);                       \
    if (!varnu_try_result_)                                  \
      return ::varnu::base::Unexpected(std::move(varnu_try_result_).error()); \
    std::move(varnu_try_result_).value();                    \
  })

// Propagates the error of a Status expression.
#define VARNU_CHECK(expr)                                    \
  do {                                                       \
    auto&& varnu_check_result_ = (expr);                     \
    if (!varnu_check_result_)                                \
      return ::varnu::base::Unexpected(std::move(varnu_check_result_).error()); \
  } while (0)
