/*
 * Checks the parameters an editor sends and builds the JSON values sent back to it. The readers
 * and selectionOfURI() refuse bad input with the invalid-parameters code, which the agent returns
 * as the request's error. selectionOfURI() works in a fixed order, splitting off the line range,
 * decoding, cleaning and only then removing the root, because each step relies on the one before.
 */
#include "cli/editor/acp_records.h"

#include "base/clean_path.h"
#include "base/quote.h"
#include "base/unicode.h"
#include "cli/editor/acp_rpc.h"

namespace varnu::cli {

using base::JsonValue;

// The pointer refers to the caller's value and is valid only as long as that is; the same holds
// for member().
base::Result<const JsonValue*> paramsObject(const JsonValue& params) {
  if (!params.isObject()) return rpcFail(kRpcInvalidParams, "Invalid params");
  return &params;
}

base::Result<const JsonValue*> member(const JsonValue& object, std::string_view key,
                                      JsonValue::Type type) {
  const JsonValue* found = object.find(key);
  if (!found || found->type() != type) {
    return rpcFail(kRpcInvalidParams, "Invalid params: expected " +
                                          std::string(JsonValue::typeName(type)) + " " +
                                          std::string(key));
  }
  return found;
}

base::Result<std::string> textMember(const JsonValue& object, std::string_view key) {
  return VARNU_TRY(member(object, key, JsonValue::Type::kString))->text();
}

JsonValue textBlock(std::string text) {
  return acpJson::object(
      {{"type", acpJson::text("text")}, {"text", acpJson::text(std::move(text))}});
}

JsonValue textContent(std::string text) {
  return acpJson::object(
      {{"type", acpJson::text("content")}, {"content", textBlock(std::move(text))}});
}

// A missing text before becomes JSON null, which differs from an empty string: that is the text of
// a file that exists but is empty.
JsonValue diffContent(std::string path, std::optional<std::string> before, std::string after) {
  return acpJson::object(
      {{"type", acpJson::text("diff")},
       {"path", acpJson::text(std::move(path))},
       {"oldText", before ? acpJson::text(std::move(*before)) : JsonValue::null()},
       {"newText", acpJson::text(std::move(after))}});
}

JsonValue permissionOption(std::string id, std::string name, std::string_view kind) {
  return acpJson::object({{"optionId", acpJson::text(std::move(id))},
                          {"name", acpJson::text(std::move(name))},
                          {"kind", acpJson::text(std::string(kind))}});
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The percent-decoded text; nothing for a broken escape or a NUL byte.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits have to be there: "%4" at the end is refused, while "%41" as the last three
    // characters just fits.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the slash.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// "L10-20", "L10:20" or "L10" as ":10-20" (or ":10-10"); nothing otherwise.
std::optional<std::string> lineRange(std::string_view fragment) {
  if (fragment.size() < 2 || fragment[0] != 'L') return std::nullopt;
  fragment.remove_prefix(1);
  size_t cut = fragment.find_first_of("-:");
  std::string_view start = fragment.substr(0, cut);
  std::string_view end = cut == std::string_view::npos ? start : fragment.substr(cut + 1);
  auto digits = [](std::string_view n) {
    // Nine digits at most keep the number within 999999999, which fits a 32-bit integer.
    return !n.empty() && n.size() <= 9 &&
           n.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The letter is accepted only at the front, so "L10-L20" is refused.
  if (!digits(start) || !digits(end)) return std::nullopt;
  return ":" + std::string(start) + "-" + std::string(end);
}

}  // namespace

base::Result<std::string> selectionOfURI(std::string_view uri, std::string_view root) {
  const auto refused = [&] {
    return rpcFail(kRpcInvalidParams, "cannot share " + base::quote(uri));
  };
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() ||
      !base::asciiEqualFold(uri.substr(0, kScheme.size()), kScheme)) {
    return refused();
  }
  std::string_view rest = uri.substr(kScheme.size());
  // Removes the nine letters of the host and keeps the slash that begins the path.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  // Tested before decoding, so a file name may still contain a question mark written as "%3F". The
  // same goes for "%23" and the split at '#' below.
  if (!rest.starts_with('/') || rest.find('?') != std::string_view::npos) return refused();
  std::string range;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::optional<std::string> lines = lineRange(rest.substr(hash + 1));
    if (!lines) return refused();
    range = std::move(*lines);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string> decoded = percentDecoded(rest);
  if (!decoded) return refused();
  // Cleaned after decoding, so that ".." written as "%2e%2e" is resolved before the comparison
  // with the root.
  std::string path = base::cleanPath(*decoded);
  std::string prefix = std::string(root) + "/";
  if (path.starts_with(prefix)) path = path.substr(prefix.size());
  return path + range;
}

}  // namespace varnu::cli
