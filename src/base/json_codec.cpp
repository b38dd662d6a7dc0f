/*
 * Supplies the untemplated half of the record codecs: the kInvalidJSON errors for a mismatched
 * value or an unknown key, and the strict number conversion, which reports its own failures
 * through typeError.
 */
#include "base/json_codec.h"

#include <charconv>

#include "base/quote.h"

namespace varnu::base::detail {

Error typeError(const JsonValue& v, std::string_view where, std::string_view type) {
  std::string what = JsonValue::typeName(v.type());
  if (v.type() == JsonValue::Type::kNumber) what += " " + v.text();
  return Error("json: cannot unmarshal " + what + " into " + std::string(where) +
                   " of type " + std::string(type),
               ErrorKind::kInvalidJSON);
}

Error unknownFieldError(std::string_view key) {
  return Error("json: unknown field " + quote(key), ErrorKind::kInvalidJSON);
}

Result<int64_t> parseInt64(const JsonValue& v, std::string_view where) {
  if (v.type() != JsonValue::Type::kNumber) {
    return base::fail(typeError(v, where, "int64"));
  }
  const std::string& s = v.text();
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars stops at the first character it cannot use, so 1.5 would pass as 1 without the end
  // check; ec catches values outside int64_t.
  if (ec != std::errc() || end != s.data() + s.size()) {
    return base::fail(typeError(v, where, "int64"));
  }
  return out;
}

}  // namespace varnu::base::detail
