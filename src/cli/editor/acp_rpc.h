// The framing of the Agent Client Protocol face: JSON-RPC 2.0 messages, one
// compact JSON object a line, on standard input and output. A reader task
// takes the client's lines as they come: requests wait in order for the main
// task, responses go to the request that waits for them, and notifications
// (a cancel) are handled at once, so a cancel reaches a turn that is busy
// streaming an answer or waiting for a permission.
//
//   acpConnection rpc(ctx, platform::kStandardInput, out, onNotification);
//   while (std::optional<acpRequest> next = rpc.nextRequest()) { ... rpc.respond(...) }
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/writer.h"

namespace varnu::cli {

// The error codes of JSON-RPC and of the protocol.
inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;
inline constexpr int kRpcAuthRequired = -32000;
inline constexpr int kRpcResourceNotFound = -32002;

// A message longer than this (with its line feed) is refused and skipped.
inline constexpr size_t kMaxRpcLine = 16 << 20;

// The code a failure is answered with; without one a failure is internal.
struct rpcErrorCode : base::ErrorPayload {
  explicit rpcErrorCode(int c) : code(c) {}
  int code;
};

// A failure answered with `code`.
base::Unexpected rpcFail(int code, std::string message);

// One line of the client, sorted by the rules of JSON-RPC 2.0.
struct rpcMessage {
  enum class Kind {
    kNone,          // a blank line
    kBad,           // not a message: answered with `code`, to `id`
    kRequest,       // id, method, params
    kNotification,  // method, params; never answered
    kResponse,      // id and exactly one of result and error
  };
  Kind kind = Kind::kNone;
  base::JsonValue id;  // null when a bad message has no usable id
  std::string method;
  base::JsonValue params;  // null when absent
  std::optional<base::JsonValue> result;
  std::optional<base::JsonValue> error;
  int code = 0;  // kBad: kRpcParseError or kRpcInvalidRequest
};

// The line without its line end. A broken notification (a message without
// an id) is a blank line: it gets no answer, not even an error.
rpcMessage readRpcMessage(std::string_view line);

// One request of the client.
struct acpRequest {
  base::JsonValue id;
  std::string method;
  base::JsonValue params;  // null when absent
};

class acpConnection {
 public:
  // Called on the reader task for each notification of the client (method,
  // params); waiting requests look at their contexts again after it.
  using NotificationHandler =
      std::function<void(std::string_view method, const base::JsonValue& params)>;

  // Reads `input` until it ends, `ctx` ends or the connection is destroyed.
  acpConnection(const base::Context& ctx, int input, base::Writer& out,
                NotificationHandler onNotification);
  ~acpConnection();
  acpConnection(const acpConnection&) = delete;
  acpConnection& operator=(const acpConnection&) = delete;

  // The next request, in the order received; nothing once input ended.
  std::optional<acpRequest> nextRequest();
  // Why input ended, when not by its normal end.
  std::optional<base::Error> readError() const;

  base::Status respond(const base::JsonValue& id, base::JsonValue result);
  // The message is the program's own words or passes the secret mask and the
  // sanitiser first.
  base::Status respondError(const base::JsonValue& id, int code, std::string_view message);
  base::Status notify(std::string_view method, base::JsonValue params);
  // Sends a request to the client and waits for its result. Fails with the
  // client's error, at the end of input (an error of kind kEndOfInput), or
  // when `ctx` ends first (a late response is then dropped).
  base::Result<base::JsonValue> request(const base::Context& ctx, std::string_view method,
                                        base::JsonValue params);

 private:
  struct response {
    std::optional<base::JsonValue> result;
    std::optional<base::JsonValue> error;
  };
  void run();
  void take(std::string_view line);
  void answerBadMessage(const base::JsonValue& id, int code);
  base::Status send(const base::JsonValue& message);
  void close(std::optional<base::Error> error);

  base::Context readCtx_;
  int input_;
  base::Writer& out_;
  NotificationHandler onNotification_;
  std::mutex writeMu_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<acpRequest> requests_;
  std::map<int64_t, std::optional<response>> pending_;
  int64_t nextID_ = 0;
  bool closed_ = false;
  std::optional<base::Error> readError_;
  std::thread thread_;
};

}  // namespace varnu::cli
