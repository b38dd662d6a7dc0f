// The records of the Agent Client Protocol face as JSON values: what varnu
// sends (capabilities, session updates, tool calls with their diffs,
// permission options) and the reading of the client's parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace varnu::cli {

// The protocol version varnu speaks.
inline constexpr int64_t kAcpProtocolVersion = 1;

// Short builders for JSON values.
namespace acpJson {
inline base::JsonValue text(std::string s) { return base::JsonValue::string(std::move(s)); }
inline base::JsonValue integer(int64_t n) { return base::JsonValue::number(std::to_string(n)); }
inline base::JsonValue flag(bool b) { return base::JsonValue::boolean(b); }
inline base::JsonValue list(std::vector<base::JsonValue> items = {}) {
  return base::JsonValue::array(std::move(items));
}
inline base::JsonValue object(std::vector<base::JsonValue::Member> members = {}) {
  return base::JsonValue::object(std::move(members));
}
}  // namespace acpJson

// Reading the client's parameters: a missing or mistyped member is refused as
// invalid parameters.
base::Result<const base::JsonValue*> paramsObject(const base::JsonValue& params);
base::Result<std::string> textMember(const base::JsonValue& object, std::string_view key);
base::Result<const base::JsonValue*> member(const base::JsonValue& object, std::string_view key,
                                            base::JsonValue::Type type);

// A text content block.
base::JsonValue textBlock(std::string text);
// Tool-call content: a text, and a file's whole texts before and after (the
// path absolute; a creation has no text before).
base::JsonValue textContent(std::string text);
base::JsonValue diffContent(std::string path, std::optional<std::string> before, std::string after);

// A permission option: its id, the label shown and its kind (allow_once,
// reject_once).
base::JsonValue permissionOption(std::string id, std::string name, std::string_view kind);

// The project-relative path of a file URI under `root` (an absolute folder
// path), with a line range "#L10-20" or "#L10:20" as a selection argument
// ("src/app.py:10-20"). A path outside `root` stays absolute, so that the
// selection rules refuse it as they refuse it on the command line; a URI that
// is not a local file is refused.
base::Result<std::string> selectionOfURI(std::string_view uri, std::string_view root);

}  // namespace varnu::cli
