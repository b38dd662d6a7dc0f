// Fuzzes the JSON reader, the writer and the record codecs.
//
// Properties: whatever parses is written by JsonWriter to a text that parses
// again to a value written identically; a record that decodes encodes to JSON
// that decodes and encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/unicode.h"
#include "fuzz_check.h"
#include "wire/records.h"

namespace {

using varnu::base::JsonValue;

std::string write(const JsonValue& v, bool escapeHTML) {
  varnu::base::JsonWriter w({.escapeHTML = escapeHTML});
  w.value(v);
  return w.take();
}

bool sameValue(const JsonValue& a, const JsonValue& b) {
  if (a.type() != b.type() || a.text() != b.text()) return false;
  switch (a.type()) {
    case JsonValue::Type::kBool:
      return a.asBool() == b.asBool();
    case JsonValue::Type::kArray:
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i) {
        if (!sameValue(a.items()[i], b.items()[i])) return false;
      }
      return true;
    case JsonValue::Type::kObject:
      if (a.members().size() != b.members().size()) return false;
      for (size_t i = 0; i < a.members().size(); ++i) {
        if (a.members()[i].first != b.members()[i].first) return false;
        if (!sameValue(a.members()[i].second, b.members()[i].second)) return false;
      }
      return true;
    default:
      return true;
  }
}

template <class R>
void recordRoundTrip(std::string_view input, bool refuseUnknown) {
  R first{};
  if (!varnu::base::decodeJson(input, first, {.refuseUnknownKeys = refuseUnknown})) return;
  std::string encoded = varnu::base::encodeJson(first);
  FUZZ_CHECK(varnu::base::validUtf8(encoded));
  R second{};
  // The program's own output must be accepted even when unknown keys are refused.
  FUZZ_CHECK(varnu::base::decodeJson(encoded, second, {.refuseUnknownKeys = true}));
  FUZZ_CHECK(varnu::base::encodeJson(second) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);

  auto parsed = varnu::base::parseJson(input);
  auto prefix = varnu::base::parseJsonPrefix(input);
  // Whatever parses as a whole also parses as a prefix, to the same value.
  if (parsed) {
    FUZZ_CHECK(prefix.has_value());
    FUZZ_CHECK(sameValue(*parsed, *prefix));
  }
  if (prefix) {
    for (bool escapeHTML : {false, true}) {
      std::string once = write(*prefix, escapeHTML);
      FUZZ_CHECK(varnu::base::validUtf8(once));
      if (escapeHTML) {
        FUZZ_CHECK(once.find_first_of("<>&") == std::string::npos);
      }
      auto again = varnu::base::parseJson(once);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(sameValue(*prefix, *again));
      FUZZ_CHECK(write(*again, escapeHTML) == once);
    }
  }

  bool refuseUnknown = size > 0 && (bytes[size - 1] & 1);
  recordRoundTrip<varnu::wire::Event>(input, refuseUnknown);
  recordRoundTrip<varnu::wire::Request>(input, refuseUnknown);
  recordRoundTrip<varnu::wire::Turn>(input, refuseUnknown);
  recordRoundTrip<varnu::wire::TranscriptPage>(input, refuseUnknown);
  recordRoundTrip<varnu::wire::RetryRequest>(input, refuseUnknown);
  return 0;
}
