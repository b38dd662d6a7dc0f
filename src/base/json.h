// JSON values, the reader and the writer.
//
// The reader keeps object members in document order with duplicates, so that
// record decoding can apply the rule "later keys override earlier ones" also
// across spellings that differ only in case. The writer produces compact JSON
// byte for byte: request size limits are measured on its output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace varnu::base {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, JsonValue>;

  JsonValue() = default;
  static JsonValue null() { return {}; }
  static JsonValue boolean(bool b);
  static JsonValue number(std::string literal);
  static JsonValue string(std::string s);
  static JsonValue array(std::vector<JsonValue> items = {});
  static JsonValue object(std::vector<Member> members = {});

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::kNull; }
  bool isObject() const { return type_ == Type::kObject; }
  bool isArray() const { return type_ == Type::kArray; }
  bool isString() const { return type_ == Type::kString; }

  bool asBool() const { return bool_; }
  // The string value, or the number's literal text.
  const std::string& text() const { return text_; }
  const std::vector<JsonValue>& items() const { return items_; }
  std::vector<JsonValue>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The last member named exactly `key`, or nullptr.
  const JsonValue* find(std::string_view key) const;

  // "string", "number", "object"... as used in decoding errors.
  static const char* typeName(Type t);

 private:
  Type type_ = Type::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<Member> members_;
};

// Parses exactly one JSON value followed only by white space.
Result<JsonValue> parseJson(std::string_view input);
// Parses the first JSON value of `input` and ignores what follows it.
Result<JsonValue> parseJsonPrefix(std::string_view input);

struct JsonWriteOptions {
  bool escapeHTML = false;  // write < > & as \u003c \u003e \u0026
};

// Compact JSON writer.
class JsonWriter {
 public:
  explicit JsonWriter(JsonWriteOptions options = {}) : options_(options) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t v);
  void boolean(bool b);
  void null();
  void raw(std::string_view json);  // an already encoded value
  void value(const JsonValue& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separator();

  JsonWriteOptions options_;
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written yet
  bool afterKey_ = false;
};

// Appends `s` as a JSON string literal. Invalid UTF-8 bytes become U+FFFD;
// U+2028 and U+2029 are always escaped.
void appendJsonString(std::string& out, std::string_view s, bool escapeHTML);

}  // namespace varnu::base
