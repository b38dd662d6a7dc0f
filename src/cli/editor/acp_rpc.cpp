/*
 * Carries JSON-RPC messages, one per line, between the editor and the main task. A reader thread,
 * started by the constructor, cuts the input into lines and sorts them: requests go to a queue for
 * nextRequest(), responses to the request() call waiting for them, and notifications straight to
 * the handler. mu_ guards the queue, the pending requests and the closing state, and cv_ wakes the
 * waiters when these change. writeMu_ is separate and keeps each written line whole, as both
 * threads write.
 */
#include "cli/editor/acp_rpc.h"

#include "base/unicode.h"
#include "platform/descriptor_lines.h"

namespace varnu::cli {

using base::JsonValue;

base::Unexpected rpcFail(int code, std::string message) {
  return base::fail(base::Error::withPayload(std::move(message), rpcErrorCode(code)));
}

namespace {

bool validID(const JsonValue& id) {
  return id.isNull() || id.isString() || id.type() == JsonValue::Type::kNumber;
}

std::string_view standardMessage(int code) {
  switch (code) {
    case kRpcParseError:
      return "Parse error";
    case kRpcInvalidRequest:
      return "Invalid Request";
    default:
      return "Invalid message";
  }
}

// The id of a request this side sent: a non-negative decimal integer.
std::optional<int64_t> ownID(const JsonValue& id) {
  // Eighteen digits at most stay below the int64_t limit of about 9.2e18, so the loop cannot
  // overflow. Forms such as "-1" or "1.0" fail on their first character that is not a digit.
  if (id.type() != JsonValue::Type::kNumber || id.text().empty() || id.text().size() > 18) {
    return std::nullopt;
  }
  int64_t n = 0;
  for (char c : id.text()) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// run() uses the other members at once, so thread_ has to be declared after them in the class:
// members are initialised in the order of declaration, not of this list.
acpConnection::acpConnection(const base::Context& ctx, int input, base::Writer& out,
                             NotificationHandler onNotification)
    : readCtx_(ctx.withCancel()),
      input_(input),
      out_(out),
      onNotification_(std::move(onNotification)),
      thread_([this] { run(); }) {}

acpConnection::~acpConnection() {
  // Cancelled before the join; otherwise the join could wait for input that never comes.
  readCtx_.cancel();
  thread_.join();
}

void acpConnection::run() {
  platform::DescriptorLines lines(input_, kMaxRpcLine, 65536);
  bool skipping = false;  // the rest of a line that did not fit
  for (;;) {
    base::Result<platform::LinePiece> piece = lines.next(readCtx_);
    if (!piece) return close(piece.error());
    switch (piece->end) {
      case platform::LinePiece::kFull:
        // The piece is dropped, as are the following ones up to the line feed, so memory stays
        // bounded however long the line is.
        skipping = true;
        continue;
      case platform::LinePiece::kLineFeed:
        if (std::exchange(skipping, false)) {
          // An overlong line is answered once, at its end, and with a null id because it was never
          // parsed.
          answerBadMessage(JsonValue::null(), kRpcInvalidRequest);
        } else {
          take(piece->bytes);
        }
        continue;
      case platform::LinePiece::kEndOfInput:
        // A last line without a line feed is still taken; the rest of an overlong one is dropped
        // without an answer.
        if (!skipping) take(piece->bytes);
        return close(std::nullopt);
    }
  }
}

void acpConnection::close(std::optional<base::Error> error) {
  {
    std::lock_guard lock(mu_);
    // Wakes nextRequest() and request() alike. Requests already queued stay there and are still
    // handed out.
    closed_ = true;
    readError_ = std::move(error);
  }
  cv_.notify_all();
}

rpcMessage readRpcMessage(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rpcMessage out;
  if (base::trimSpace(line).empty()) return out;
  const auto bad = [&](JsonValue id, int code) {
    out.kind = rpcMessage::Kind::kBad;
    out.id = std::move(id);
    out.code = code;
    return out;
  };
  base::Result<JsonValue> parsed = base::parseJson(line);
  if (!parsed) return bad(JsonValue::null(), kRpcParseError);
  JsonValue& message = *parsed;
  // Batches are not part of the protocol: a list is one invalid request.
  if (!message.isObject()) return bad(JsonValue::null(), kRpcInvalidRequest);
  const JsonValue* id = message.find("id");
  // An id of a wrong type cannot be repeated in the answer, so null takes its place.
  JsonValue replyID = id && validID(*id) ? *id : JsonValue::null();
  const JsonValue* version = message.find("jsonrpc");
  if (!version || !version->isString() || version->text() != "2.0" || (id && !validID(*id))) {
    return bad(std::move(replyID), kRpcInvalidRequest);
  }
  const JsonValue* params = message.find("params");
  if (const JsonValue* method = message.find("method")) {
    const bool structured = !params || params->isObject() || params->isArray();
    if (!method->isString() || !structured) {
      // Without an id this is a malformed notification, and notifications are not answered, not
      // even with an error.
      if (!id) return out;
      return bad(std::move(replyID), kRpcInvalidRequest);
    }
    // Presence decides, not the value: an id of null still makes a request.
    out.kind = id ? rpcMessage::Kind::kRequest : rpcMessage::Kind::kNotification;
    out.id = std::move(replyID);
    out.method = method->text();
    if (params) out.params = *params;
    return out;
  }
  const JsonValue* result = message.find("result");
  const JsonValue* error = message.find("error");
  // True when both or neither are present. A response has exactly one of them, which request()
  // relies on when it reads the result.
  if (!id || (result != nullptr) == (error != nullptr)) {
    return bad(std::move(replyID), kRpcInvalidRequest);
  }
  out.kind = rpcMessage::Kind::kResponse;
  out.id = std::move(replyID);
  if (result) out.result = *result;
  if (error) out.error = *error;
  return out;
}

// What is not a message is answered with the standard error, a request waits
// for the main task, a response goes to the request that waits for it.
void acpConnection::take(std::string_view line) {
  rpcMessage message = readRpcMessage(line);
  switch (message.kind) {
    case rpcMessage::Kind::kNone:
      return;
    case rpcMessage::Kind::kBad:
      return answerBadMessage(message.id, message.code);
    case rpcMessage::Kind::kNotification: {
      // Called without mu_ held, so the handler may take its own locks.
      onNotification_(message.method, message.params);
      // A handler may have cancelled a turn that waits for a response.
      std::lock_guard lock(mu_);
      // The cancel changes what request() waits for without holding mu_. Taking the lock here
      // means a waiter has either yet to test its condition or is already asleep, so the wake-up
      // cannot fall between the two.
      cv_.notify_all();
      return;
    }
    case rpcMessage::Kind::kRequest: {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(
            {std::move(message.id), std::move(message.method), std::move(message.params)});
      }
      cv_.notify_all();
      return;
    }
    case rpcMessage::Kind::kResponse:
      break;
  }
  std::optional<int64_t> own = ownID(message.id);
  std::lock_guard lock(mu_);
  auto waiting = own ? pending_.find(*own) : pending_.end();
  // Also drops a second response to the same request and one that comes after request() has given
  // up and erased its entry.
  if (waiting == pending_.end() || waiting->second) return;  // nobody waits for it
  waiting->second = response{std::move(message.result), std::move(message.error)};
  cv_.notify_all();
}

void acpConnection::answerBadMessage(const JsonValue& id, int code) {
  // The reader has no one to report a failed write to; the main task's next
  // write fails the same way.
  (void)respondError(id, code, standardMessage(code));
}

std::optional<acpRequest> acpConnection::nextRequest() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return !requests_.empty() || closed_; });
  // The queue is tested, not closed_, so requests that arrived before the end of input are still
  // returned.
  if (requests_.empty()) return std::nullopt;
  acpRequest next = std::move(requests_.front());
  requests_.pop_front();
  return next;
}

std::optional<base::Error> acpConnection::readError() const {
  std::lock_guard lock(mu_);
  return readError_;
}

base::Status acpConnection::send(const JsonValue& message) {
  base::JsonWriter w;
  w.value(message);
  std::string line = w.take();
  line += '\n';
  // The line is complete before the lock is taken, which therefore covers just the write.
  std::lock_guard lock(writeMu_);
  return out_.write(line);
}

base::Status acpConnection::respond(const JsonValue& id, JsonValue result) {
  return send(JsonValue::object(
      {{"jsonrpc", JsonValue::string("2.0")}, {"id", id}, {"result", std::move(result)}}));
}

base::Status acpConnection::respondError(const JsonValue& id, int code, std::string_view message) {
  JsonValue error = JsonValue::object({{"code", JsonValue::number(std::to_string(code))},
                                       {"message", JsonValue::string(std::string(message))}});
  return send(JsonValue::object(
      {{"jsonrpc", JsonValue::string("2.0")}, {"id", id}, {"error", std::move(error)}}));
}

base::Status acpConnection::notify(std::string_view method, JsonValue params) {
  return send(JsonValue::object({{"jsonrpc", JsonValue::string("2.0")},
                                 {"method", JsonValue::string(std::string(method))},
                                 {"params", std::move(params)}}));
}

base::Result<JsonValue> acpConnection::request(const base::Context& ctx, std::string_view method,
                                               JsonValue params) {
  int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = nextID_++;
    // Creates an empty entry before sending; a quick response would otherwise find nobody waiting
    // and be dropped.
    pending_[id];
  }
  base::Status sent = send(JsonValue::object({{"jsonrpc", JsonValue::string("2.0")},
                                              {"id", JsonValue::number(std::to_string(id))},
                                              {"method", JsonValue::string(std::string(method))},
                                              {"params", std::move(params)}}));
  std::unique_lock lock(mu_);
  if (!sent) {
    pending_.erase(id);
    return base::fail(sent.error());
  }
  // The condition is tested again only on a wake-up, so a cancelled ctx is noticed when take()
  // notifies after a handler or close() when the reader ends. mu_ is free while waiting, as the
  // reader needs it to deliver the response.
  cv_.wait(lock, [&] { return pending_[id].has_value() || closed_ || ctx.done(); });
  // A response that has arrived counts even if ctx was cancelled or the input closed meanwhile.
  std::optional<response> answer = std::move(pending_[id]);
  pending_.erase(id);
  lock.unlock();
  if (!answer) {
    // Cancellation is reported ahead of a closed connection, since both can be true at once.
    VARNU_CHECK(ctx.check());
    return base::fail("the editor closed the connection before answering " + std::string(method),
                      base::ErrorKind::kEndOfInput);
  }
  if (answer->error) {
    const JsonValue* text = answer->error->isObject() ? answer->error->find("message") : nullptr;
    return base::fail("the editor refused " + std::string(method) +
                      (text && text->isString() ? ": " + text->text() : ""));
  }
  return std::move(*answer->result);
}

}  // namespace varnu::cli
