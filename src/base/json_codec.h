// Record codecs: one small field table per record maps it to and from JSON.
//
//   struct Source {
//     std::string path; int64_t startLine = 0;
//     static const RecordCodec<Source>& jsonCodec() {
//       static const auto codec = RecordCodec<Source>("Source")
//           .field("path", &Source::path)
//           .field("startLine", &Source::startLine, kOmitEmpty);
//       return codec;
//     }
//   };
//   std::string body = encodeJson(source);
//   Source back; Status ok = decodeJson(body, back);
//
// Writing follows the field order; an omitted-when-empty field is left out for
// "", 0, false, an empty list or an absent record; an empty list that is written
// is written as null unless the field asks for []. An optional list
// (std::optional<std::vector<T>>) tells the two apart: absent is null (left out
// when omitted-when-empty), present is always an array, [] when empty; reading
// null makes it absent and [] present and empty. Reading matches keys exactly
// first, then without regard to ASCII case; later keys override earlier ones;
// unknown keys are ignored or refused; null leaves a text, number or flag
// unchanged and clears a list or an optional record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/unicode.h"

namespace varnu::base {

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kOmitEmpty = 1,          // leave the key out when the value is empty
  kEmptyListAsArray = 2,   // write an empty list as [] instead of null
};

struct DecodeOptions {
  bool refuseUnknownKeys = false;
};

template <class T>
struct JsonTraits;

template <class T>
concept JsonRecordType = requires { T::jsonCodec(); };

namespace detail {
Error typeError(const JsonValue& v, std::string_view where, std::string_view type);
Error unknownFieldError(std::string_view key);
Result<int64_t> parseInt64(const JsonValue& v, std::string_view where);
}  // namespace detail

template <class R>
class RecordCodec {
 public:
  explicit RecordCodec(std::string name) : name_(std::move(name)) {}

  template <class V>
  RecordCodec&& field(std::string key, V R::*member, unsigned flags = kNoFlags) && {
    Entry e;
    e.key = std::move(key);
    e.flags = flags;
    e.write = [member, flags](JsonWriter& w, const R& r) {
      JsonTraits<V>::write(w, r.*member, flags);
    };
    e.empty = [member](const R& r) { return JsonTraits<V>::empty(r.*member); };
    e.read = [member](const JsonValue& v, R& r, const DecodeOptions& o,
                      std::string_view where) {
      return JsonTraits<V>::read(v, r.*member, o, where);
    };
    entries_.push_back(std::move(e));
    return std::move(*this);
  }

  // The fields of the record `member` appear directly in this object.
  template <class E>
  RecordCodec&& embed(E R::*member) && {
    for (const auto& inner : E::jsonCodec().entries_) {
      Entry e;
      e.key = inner.key;
      e.flags = inner.flags;
      e.write = [member, w = inner.write](JsonWriter& wr, const R& r) { w(wr, r.*member); };
      e.empty = [member, f = inner.empty](const R& r) { return f(r.*member); };
      e.read = [member, f = inner.read](const JsonValue& v, R& r, const DecodeOptions& o,
                                        std::string_view where) {
        return f(v, r.*member, o, where);
      };
      entries_.push_back(std::move(e));
    }
    return std::move(*this);
  }

  void write(JsonWriter& w, const R& r) const {
    w.beginObject();
    for (const Entry& e : entries_) {
      if ((e.flags & kOmitEmpty) && e.empty(r)) continue;
      w.key(e.key);
      e.write(w, r);
    }
    w.endObject();
  }

  Status read(const JsonValue& v, R& r, const DecodeOptions& o) const {
    if (!v.isObject()) {
      if (v.isNull()) return {};
      return base::fail(detail::typeError(v, name_, name_));
    }
    for (const auto& [key, value] : v.members()) {
      const Entry* match = nullptr;
      for (const Entry& e : entries_) {
        if (e.key == key) {
          match = &e;
          break;
        }
      }
      if (!match) {
        for (const Entry& e : entries_) {
          if (asciiEqualFold(e.key, key)) {
            match = &e;
            break;
          }
        }
      }
      if (!match) {
        if (o.refuseUnknownKeys) return base::fail(detail::unknownFieldError(key));
        continue;
      }
      VARNU_CHECK(match->read(value, r, o, name_ + "." + match->key));
    }
    return {};
  }

  const std::string& name() const { return name_; }

 private:
  template <class>
  friend class RecordCodec;

  struct Entry {
    std::string key;
    unsigned flags = 0;
    std::function<void(JsonWriter&, const R&)> write;
    std::function<bool(const R&)> empty;
    std::function<Status(const JsonValue&, R&, const DecodeOptions&, std::string_view)> read;
  };
  std::string name_;
  std::vector<Entry> entries_;
};

template <>
struct JsonTraits<std::string> {
  static void write(JsonWriter& w, const std::string& s, unsigned) { w.string(s); }
  static bool empty(const std::string& s) { return s.empty(); }
  static Status read(const JsonValue& v, std::string& out, const DecodeOptions&,
                     std::string_view where) {
    if (v.isNull()) return {};
    if (!v.isString()) return base::fail(detail::typeError(v, where, "string"));
    out = v.text();
    return {};
  }
};

template <>
struct JsonTraits<int64_t> {
  static void write(JsonWriter& w, int64_t i, unsigned) { w.integer(i); }
  static bool empty(int64_t i) { return i == 0; }
  static Status read(const JsonValue& v, int64_t& out, const DecodeOptions&,
                     std::string_view where) {
    if (v.isNull()) return {};
    out = VARNU_TRY(detail::parseInt64(v, where));
    return {};
  }
};

template <>
struct JsonTraits<bool> {
  static void write(JsonWriter& w, bool b, unsigned) { w.boolean(b); }
  static bool empty(bool b) { return !b; }
  static Status read(const JsonValue& v, bool& out, const DecodeOptions&,
                     std::string_view where) {
    if (v.isNull()) return {};
    if (v.type() != JsonValue::Type::kBool) {
      return base::fail(detail::typeError(v, where, "bool"));
    }
    out = v.asBool();
    return {};
  }
};

template <JsonRecordType R>
struct JsonTraits<R> {
  static void write(JsonWriter& w, const R& r, unsigned) { R::jsonCodec().write(w, r); }
  static bool empty(const R&) { return false; }
  static Status read(const JsonValue& v, R& out, const DecodeOptions& o, std::string_view) {
    return R::jsonCodec().read(v, out, o);
  }
};

template <class T>
struct JsonTraits<std::vector<T>> {
  static void write(JsonWriter& w, const std::vector<T>& list, unsigned flags) {
    if (list.empty() && !(flags & kEmptyListAsArray)) {
      w.null();
      return;
    }
    w.beginArray();
    for (const T& item : list) JsonTraits<T>::write(w, item, kNoFlags);
    w.endArray();
  }
  static bool empty(const std::vector<T>& list) { return list.empty(); }
  static Status read(const JsonValue& v, std::vector<T>& out, const DecodeOptions& o,
                     std::string_view where) {
    if (v.isNull()) {
      out.clear();
      return {};
    }
    if (!v.isArray()) return base::fail(detail::typeError(v, where, "list"));
    out.clear();
    out.reserve(v.items().size());
    for (const JsonValue& item : v.items()) {
      T element{};
      VARNU_CHECK(JsonTraits<T>::read(item, element, o, where));
      out.push_back(std::move(element));
    }
    return {};
  }
};

template <class T>
struct JsonTraits<std::optional<T>> {
  static void write(JsonWriter& w, const std::optional<T>& opt, unsigned flags) {
    if (!opt) {
      w.null();
      return;
    }
    JsonTraits<T>::write(w, *opt, flags);
  }
  static bool empty(const std::optional<T>& opt) { return !opt.has_value(); }
  static Status read(const JsonValue& v, std::optional<T>& out, const DecodeOptions& o,
                     std::string_view where) {
    if (v.isNull()) {
      out.reset();
      return {};
    }
    T value{};
    if (out) value = *out;
    VARNU_CHECK(JsonTraits<T>::read(v, value, o, where));
    out = std::move(value);
    return {};
  }
};

// A shared record that may be absent, written like an optional one.
template <class T>
struct JsonTraits<std::shared_ptr<const T>> {
  static void write(JsonWriter& w, const std::shared_ptr<const T>& p, unsigned flags) {
    if (!p) {
      w.null();
      return;
    }
    JsonTraits<T>::write(w, *p, flags);
  }
  static bool empty(const std::shared_ptr<const T>& p) { return !p; }
  static Status read(const JsonValue& v, std::shared_ptr<const T>& out, const DecodeOptions& o,
                     std::string_view where) {
    if (v.isNull()) {
      out.reset();
      return {};
    }
    T value{};
    VARNU_CHECK(JsonTraits<T>::read(v, value, o, where));
    out = std::make_shared<const T>(std::move(value));
    return {};
  }
};

// A list that may be absent: an empty list is present, so it is written as [].
template <class T>
struct JsonTraits<std::optional<std::vector<T>>> {
  using List = std::optional<std::vector<T>>;
  static void write(JsonWriter& w, const List& list, unsigned flags) {
    if (!list) {
      w.null();
      return;
    }
    JsonTraits<std::vector<T>>::write(w, *list, flags | kEmptyListAsArray);
  }
  static bool empty(const List& list) { return !list.has_value(); }
  static Status read(const JsonValue& v, List& out, const DecodeOptions& o,
                     std::string_view where) {
    if (v.isNull()) {
      out.reset();
      return {};
    }
    std::vector<T> items;
    VARNU_CHECK(JsonTraits<std::vector<T>>::read(v, items, o, where));
    out = std::move(items);
    return {};
  }
};

// Compact JSON of `value`.
template <class T>
std::string encodeJson(const T& value, JsonWriteOptions options = {}) {
  JsonWriter w(options);
  JsonTraits<T>::write(w, value, kNoFlags);
  return w.take();
}

template <class T>
Status decodeJsonValue(const JsonValue& v, T& out, DecodeOptions options = {}) {
  return JsonTraits<T>::read(v, out, options, "value");
}

// Decodes exactly one JSON value followed only by white space into `out`.
template <class T>
Status decodeJson(std::string_view input, T& out, DecodeOptions options = {}) {
  JsonValue v = VARNU_TRY(parseJson(input));
  return decodeJsonValue(v, out, options);
}

// Decodes the first JSON value of `input`; what follows it is not looked at.
template <class T>
Status decodeJsonPrefix(std::string_view input, T& out, DecodeOptions options = {}) {
  JsonValue v = VARNU_TRY(parseJsonPrefix(input));
  return decodeJsonValue(v, out, options);
}

}  // namespace varnu::base
