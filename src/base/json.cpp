/*
 * Reads JSON text into JsonValue trees and writes trees or single values as compact text. For
 * reading, parseWith runs nlohmann's SAX parser, and DomBuilder collects its events on a stack of
 * open containers until the root is complete. For writing, JsonWriter appends to one string, and
 * separator() decides from shared state whether a comma is due, so calls must come in document
 * order with each begin matched by its end. Numbers in a tree are held as text and written out
 * unchanged.
 */
#include "base/json.h"

#include <nlohmann/json.hpp>

#include "base/random.h"
#include "base/unicode.h"

namespace varnu::base {

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}
JsonValue JsonValue::number(std::string literal) {
  JsonValue v;
  v.type_ = Type::kNumber;
  v.text_ = std::move(literal);
  return v;
}
JsonValue JsonValue::string(std::string s) {
  JsonValue v;
  v.type_ = Type::kString;
  v.text_ = std::move(s);
  return v;
}
JsonValue JsonValue::array(std::vector<JsonValue> items) {
  JsonValue v;
  v.type_ = Type::kArray;
  v.items_ = std::move(items);
  return v;
}
JsonValue JsonValue::object(std::vector<Member> members) {
  JsonValue v;
  v.type_ = Type::kObject;
  v.members_ = std::move(members);
  return v;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  // Searching from the back lets the last duplicate win: {"a":1,"a":2} gives 2. A value that is
  // not an object has no members and gives nullptr.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

const char* JsonValue::typeName(Type t) {
  switch (t) {
    case Type::kNull: return "null";
    case Type::kBool: return "bool";
    case Type::kNumber: return "number";
    case Type::kString: return "string";
    case Type::kArray: return "array";
    case Type::kObject: return "object";
  }
  return "value";
}

namespace {

// Builds a JsonValue tree from nlohmann's SAX events, keeping duplicate keys.
class DomBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(JsonValue::null()); }
  bool boolean(bool b) override { return put(JsonValue::boolean(b)); }
  bool number_integer(number_integer_t v) override {
    return put(JsonValue::number(std::to_string(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return put(JsonValue::number(std::to_string(v)));
  }
  // Keeps the source spelling instead of the converted double, so 1.50 stays "1.50". Integers too
  // large for 64 bits also arrive here and lose no digits.
  bool number_float(number_float_t, const string_t& s) override {
    return put(JsonValue::number(s));
  }
  bool string(string_t& s) override { return put(JsonValue::string(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // The check comes before the push, so kMaxDepth containers may be open at once and the next
    // one stops the parse.
    if (stack_.size() >= kMaxDepth) return tooDeep();
    stack_.push_back(JsonValue::object());
    return true;
  }
  bool key(string_t& k) override {
    // The null value holds the place until put() overwrites it with the value that follows.
    // Appending without a lookup is what keeps duplicates.
    stack_.back().members().emplace_back(std::move(k), JsonValue());
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxDepth) return tooDeep();
    stack_.push_back(JsonValue::array());
    return true;
  }
  bool end_array() override { return finish(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    position_ = position;
    message_ = ex.what();
    return false;
  }

  JsonValue root;
  size_t position_ = 0;
  std::string message_;

 private:
  // Delivers a complete value to where it belongs: the root when nothing is open, the end of an
  // open array, or the member whose key came last.
  bool put(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return true;
    }
    JsonValue& top = stack_.back();
    if (top.isArray()) {
      top.items().push_back(std::move(v));
    } else {
      top.members().back().second = std::move(v);
    }
    return true;
  }
  bool finish() {
    // The container must leave the stack before put() runs, so that its parent is on top to
    // receive it. Until then the parent does not hold it.
    JsonValue done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }

  // Values are destroyed and written recursively: deeper nesting from a
  // server would overflow the stack.
  static constexpr size_t kMaxDepth = 10000;
  bool tooDeep() {
    message_ = "exceeded max depth";
    return false;
  }

  std::vector<JsonValue> stack_;
};

// nlohmann's text without its "[json.exception.parse_error.101] " tag.
std::string readerMessage(const std::string& what) {
  std::string_view text(what);
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return "invalid JSON: " + std::string(text);
}

Result<JsonValue> parseWith(std::string_view input, bool strict) {
  // nlohmann's lexer takes a NUL byte for the end of the input, so "{}\0junk"
  // would pass as one value. No JSON text holds a raw NUL (a string must
  // escape it), so one anywhere refuses the whole text.
  if (size_t nul = input.find('\0'); strict && nul != std::string_view::npos) {
    return fail("invalid JSON: NUL byte at offset " + std::to_string(nul),
                ErrorKind::kInvalidJSON);
  }
  DomBuilder builder;
  bool ok;
  if (strict) {
    ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                   nlohmann::json::input_format_t::json, true);
  } else {
    // Parse only the first value: nlohmann's non-strict mode ignores trailing input.
    ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                   nlohmann::json::input_format_t::json, false);
  }
  if (!ok) {
    // A handler can stop the parse without leaving a message, as binary() does.
    if (builder.message_.empty()) {
      return fail("invalid JSON: unsupported value", ErrorKind::kInvalidJSON);
    }
    return fail(readerMessage(builder.message_), ErrorKind::kInvalidJSON);
  }
  // A member of a local is not moved implicitly on return; without std::move the whole tree would
  // be copied.
  return std::move(builder.root);
}

}  // namespace

Result<JsonValue> parseJson(std::string_view input) { return parseWith(input, true); }
Result<JsonValue> parseJsonPrefix(std::string_view input) { return parseWith(input, false); }

void appendJsonString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  while (!s.empty()) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the ASCII test below
    // without this cast.
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            appendHex(out, c, 2);
          } else {
            out += static_cast<char>(c);
          }
      }
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = decodeRune(s);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028) {
      out += "\\u2028";
    } else if (d.rune == 0x2029) {
      out += "\\u2029";
    } else {
      // Other valid characters are copied as their UTF-8 bytes, not escaped.
      out.append(s.substr(0, d.width));
    }
    s.remove_prefix(d.width);
  }
  out += '"';
}

// Runs before each key and value. For {"a":1,"b":2}, key a finds first_ true and writes no comma,
// the 1 only clears afterKey_, and key b finds first_ false and writes the comma.
void JsonWriter::separator() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void JsonWriter::beginObject() {
  separator();
  out_ += '{';
  // Pushed after separator(), which has to update the parent's entry and not this new one.
  first_.push_back(true);
}
void JsonWriter::endObject() {
  out_ += '}';
  // The parent's entry is on top again, already false since this object began, so the next sibling
  // gets its comma.
  first_.pop_back();
}
void JsonWriter::beginArray() {
  separator();
  out_ += '[';
  first_.push_back(true);
}
void JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
}
void JsonWriter::key(std::string_view k) {
  separator();
  appendJsonString(out_, k, options_.escapeHTML);
  out_ += ':';
  // Tells separator() that the next value completes this member and needs no comma.
  afterKey_ = true;
}
void JsonWriter::string(std::string_view s) {
  separator();
  appendJsonString(out_, s, options_.escapeHTML);
}
void JsonWriter::integer(int64_t v) {
  separator();
  out_ += std::to_string(v);
}
void JsonWriter::boolean(bool b) {
  separator();
  out_ += b ? "true" : "false";
}
void JsonWriter::null() {
  separator();
  out_ += "null";
}
// The text is not checked; it must be one complete JSON value or the output is not valid JSON.
void JsonWriter::raw(std::string_view json) {
  separator();
  out_ += json;
}
void JsonWriter::value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::kNull: null(); break;
    case JsonValue::Type::kBool: boolean(v.asBool()); break;
    // A number's text is already a JSON literal; string() would put it in quotes.
    case JsonValue::Type::kNumber: raw(v.text()); break;
    case JsonValue::Type::kString: string(v.text()); break;
    case JsonValue::Type::kArray:
      beginArray();
      for (const JsonValue& item : v.items()) value(item);
      endArray();
      break;
    case JsonValue::Type::kObject:
      beginObject();
      // Members go out in stored order, duplicates included. The recursion goes as deep as the
      // tree, which the reader bounds with kMaxDepth.
      for (const auto& [k, member] : v.members()) {
        key(k);
        value(member);
      }
      endObject();
      break;
  }
}

}  // namespace varnu::base
