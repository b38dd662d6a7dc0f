// Fuzzes the sorting of the lines an ACP editor sends: nothing crashes, a
// bad line is answered with one of the two framing errors, and a request,
// notification or response written back out is sorted the same way again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "cli/editor/acp_rpc.h"
#include "fuzz_check.h"

namespace {

using varnu::base::JsonValue;
using varnu::cli::rpcMessage;

std::string encoded(const JsonValue& v) {
  varnu::base::JsonWriter w;
  w.value(v);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnu;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const rpcMessage m = cli::readRpcMessage(input);
  switch (m.kind) {
    case rpcMessage::Kind::kNone:
      return 0;
    case rpcMessage::Kind::kBad:
      FUZZ_CHECK(m.code == cli::kRpcParseError || m.code == cli::kRpcInvalidRequest);
      return 0;
    case rpcMessage::Kind::kRequest:
    case rpcMessage::Kind::kNotification:
    case rpcMessage::Kind::kResponse:
      break;
  }
  FUZZ_CHECK(m.params.isNull() || m.params.isObject() || m.params.isArray());
  JsonValue message = JsonValue::object({{"jsonrpc", JsonValue::string("2.0")}});
  if (m.kind != rpcMessage::Kind::kNotification) message.members().push_back({"id", m.id});
  if (m.kind == rpcMessage::Kind::kResponse) {
    FUZZ_CHECK(m.result.has_value() != m.error.has_value());
    message.members().push_back(m.result ? std::pair("result", *m.result)
                                         : std::pair("error", *m.error));
  } else {
    message.members().push_back({"method", JsonValue::string(m.method)});
    if (!m.params.isNull()) message.members().push_back({"params", m.params});
  }
  const rpcMessage again = cli::readRpcMessage(encoded(message));
  FUZZ_CHECK(again.kind == m.kind);
  FUZZ_CHECK(again.method == m.method);
  FUZZ_CHECK(encoded(again.id) == encoded(m.id));
  return 0;
}
