// Fuzzes quote: the output is one double-quoted literal made of printable
// characters and escapes, and reading the escapes back gives the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/quote.h"
#include "base/unicode.h"
#include "fuzz_check.h"

namespace {

std::optional<uint32_t> hexValue(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;  // quote writes lower-case hex digits only
    }
  }
  return v;
}

// Reads a double-quoted literal with the escapes of quote's output: \a \b \f
// \n \r \t \v \\ \" \xHH (one byte) \uHHHH and \UHHHHHHHH (one code point).
// Every character outside escapes must be printable.
std::optional<std::string> unquote(std::string_view q) {
  using namespace varnu::base;
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  while (!q.empty()) {
    if (q[0] == '"') return std::nullopt;  // unescaped quote inside
    if (q[0] != '\\') {
      DecodedRune d = decodeRune(q);
      if (!d.valid || !isPrint(d.rune)) return std::nullopt;
      out.append(q.substr(0, d.width));
      q.remove_prefix(d.width);
      continue;
    }
    if (q.size() < 2) return std::nullopt;
    char kind = q[1];
    q.remove_prefix(2);
    size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    if (digits == 0) {
      static constexpr std::string_view kFrom = "abfnrtv\\\"";
      static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"";
      size_t i = kFrom.find(kind);
      if (i == std::string_view::npos) return std::nullopt;
      out += kTo[i];
      continue;
    }
    if (q.size() < digits) return std::nullopt;
    std::optional<uint32_t> v = hexValue(q.substr(0, digits));
    q.remove_prefix(digits);
    if (!v) return std::nullopt;
    if (kind == 'x') {
      out += static_cast<char>(*v);
    } else {
      if (*v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
      // Only code points that cannot be printed are escaped this way.
      if (isPrint(*v) || *v < 0x80) return std::nullopt;
      appendUtf8(out, *v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  std::string q = varnu::base::quote(input);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  FUZZ_CHECK(varnu::base::validUtf8(q));
  for (char c : q) {
    auto b = static_cast<unsigned char>(c);
    FUZZ_CHECK(b >= 0x80 || (b >= 0x20 && b < 0x7F));
  }
  std::optional<std::string> back = unquote(q);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == input);
  return 0;
}
