/*
 * Builds errors, combines them and searches the tree they form. Wrapping stores a copy of the
 * cause behind a shared pointer, joining stores a list, and the text is composed at that moment.
 * errorIs and findPayload later walk the tree depth first: the error itself, then its cause, then
 * its joined errors.
 */
#include "base/error.h"

#include "os/system_error.h"

namespace varnu::base {

Error::Error(std::string message, ErrorKind kind)
    : message_(std::move(message)), kind_(kind) {}

Error Error::wrap(const Error& cause, std::string_view context) {
  std::string text(context);
  text += ": ";
  text += cause.message();
  return withCause(std::move(text), cause);
}

Error Error::withCause(std::string message, const Error& cause) {
  // The new error has kind kNone and no payload of its own; errorIs and errorAs find the cause's
  // through cause_.
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

Error Error::join(std::vector<Error> errors) {
  // A single error comes back unwrapped, with its own kind, cause and payload still at the top.
  if (errors.size() == 1) return std::move(errors.front());
  std::string text;
  for (const Error& e : errors) {
    if (!text.empty()) text += '\n';
    text += e.message();
  }
  Error joined(std::move(text));
  joined.joined_ = std::move(errors);
  return joined;
}

Error Error::join(Error first, Error next) {
  std::vector<Error> list;
  // A plain join is flattened: adding c to the join of a and b lists a, b, c instead of nesting.
  if (!first.joined_.empty() && !first.cause_ && !first.payload_) {
    list = first.joined_;
  } else {
    list.push_back(std::move(first));
  }
  list.push_back(std::move(next));
  return join(std::move(list));
}

bool errorIs(const Error& err, ErrorKind kind) {
  if (err.kind() == kind) return true;
  if (err.cause() && errorIs(*err.cause(), kind)) return true;
  for (const Error& e : err.joined()) {
    if (errorIs(e, kind)) return true;
  }
  return false;
}

namespace detail {
const ErrorPayload* findPayload(const Error& err,
                                bool (*match)(const ErrorPayload*)) {
  if (err.payload() && match(err.payload())) return err.payload();
  if (err.cause()) {
    if (const ErrorPayload* p = findPayload(*err.cause(), match)) return p;
  }
  for (const Error& e : err.joined()) {
    if (const ErrorPayload* p = findPayload(e, match)) return p;
  }
  return nullptr;
}
}  // namespace detail

Error canceledError() { return Error("context canceled", ErrorKind::kCanceled); }

Error deadlineExceededError() {
  return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded);
}

Error endOfInputError() { return Error("EOF", ErrorKind::kEndOfInput); }

Error errnoError(std::string_view what, int errnum) {
  std::string text(what);
  text += ": ";
  text += os::systemErrorText(errnum);
  return Error(std::move(text),
               os::isNotFoundError(errnum) ? ErrorKind::kNotFound : ErrorKind::kNone);
}

}  // namespace varnu::base
