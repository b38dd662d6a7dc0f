/*
 * Checks the JSON layer in both directions: records are encoded and decoded, strings are escaped,
 * and untyped documents are parsed and written back. Inner, Outer and Ranges each supply a
 * jsonCodec() table that ties JSON keys to members and marks which are dropped when empty. The
 * tests pin exact output bytes, the treatment of duplicate keys and nulls, the error texts and
 * kind, and the nesting limit.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace varnu::base {
namespace {

// Only size has kOmitEmpty: {"i", 0} is written as {"name":"i"}, while an empty Name still
// produces its key. The codec is a function-local static, built on the first call, so the returned
// reference stays valid afterwards.
struct Inner {
  std::string Name;
  int64_t Size = 0;
  static const RecordCodec<Inner>& jsonCodec() {
    static const auto codec = RecordCodec<Inner>("Inner")
                                  .field("name", &Inner::Name)
                                  .field("size", &Inner::Size, kOmitEmpty);
    return codec;
  }
};

// embed() puts the keys of Inner on the level of Outer itself, so name and size stand between id
// and tags rather than in a nested object. Keys are written in the order in which the codec lists
// them.
struct Outer {
  std::string ID;
  Inner Embedded;
  std::vector<std::string> Tags;
  std::vector<Inner> Items;
  std::optional<Inner> Extra;
  bool Flag = false;
  std::optional<std::string> Note;
  static const RecordCodec<Outer>& jsonCodec() {
    static const auto codec = RecordCodec<Outer>("Outer")
                                  .field("id", &Outer::ID, kOmitEmpty)
                                  .embed(&Outer::Embedded)
                                  .field("tags", &Outer::Tags)
                                  .field("items", &Outer::Items, kOmitEmpty)
                                  .field("extra", &Outer::Extra, kOmitEmpty)
                                  .field("flag", &Outer::Flag, kOmitEmpty)
                                  .field("note", &Outer::Note, kOmitEmpty);
    return codec;
  }
};

TEST(JsonWriter, WritesRecordsByteForByte) {
  Outer o;
  // With everything at its default, only the fields without kOmitEmpty remain, and an empty plain
  // vector is written as null, not as [].
  EXPECT_EQ(encodeJson(o), R"({"name":"","tags":null})");
  o.ID = "x";
  o.Embedded = {"n", 7};
  o.Tags = {"a", "b"};
  o.Items = {{"i", 0}};
  o.Extra = Inner{"e", 1};
  o.Flag = true;
  // An optional that holds an empty string counts as present, so note is written in spite of
  // kOmitEmpty.
  o.Note = "";
  EXPECT_EQ(encodeJson(o),
            R"({"id":"x","name":"n","size":7,"tags":["a","b"],"items":[{"name":"i"}],)"
            R"("extra":{"name":"e","size":1},"flag":true,"note":""})");
}

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string in;
    bool html;
    std::string want;
  } cases[] = {
      {"a\"b\\c", false, R"("a\"b\\c")"},
      {"\n\r\t\b\f", false, R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), false, R"("\u0000\u0001\u001f")"},
      {"<a&b>", false, R"("<a&b>")"},
      {"<a&b>", true, R"("\u003ca\u0026b\u003e")"},
      {"\u2028\u2029", false, R"("\u2028\u2029")"},
      {"\x7f\u00e9\U0001F600", false, "\"\x7f\u00e9\U0001F600\""},
      {"a\xffz\xc3", false, R"("a\ufffdz\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    appendJsonString(out, c.in, c.html);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonReader, MatchesKeysExactFirstThenWithoutCaseLaterKeysWin) {
  Inner in;
  ASSERT_TRUE(decodeJson(R"({"NAME":"a","name":"b","Name":"c"})", in));
  EXPECT_EQ(in.Name, "c");  // document order decides, whatever the spelling
  // Name still holds "c" from the first decode. The duplicate key replaces only its own field, so
  // the size read between the two names survives.
  ASSERT_TRUE(decodeJson(R"({"name":"a","size":1,"name":"z"})", in));
  EXPECT_EQ(in.Name, "z");
  EXPECT_EQ(in.Size, 1);
}

// An optional list keeps "not given" apart from "given and empty" both ways.
struct Ranges {
  // Without kOmitEmpty a missing list is written as null; Items has the flag, so its key
  // disappears instead. A list that is present but empty becomes [] in both.
  std::optional<std::vector<std::string>> Terms;
  std::optional<std::vector<Inner>> Items;
  static const RecordCodec<Ranges>& jsonCodec() {
    static const auto codec = RecordCodec<Ranges>("Ranges")
                                  .field("terms", &Ranges::Terms)
                                  .field("items", &Ranges::Items, kOmitEmpty);
    return codec;
  }
};

TEST(JsonCodec, OptionalListsTellAbsentFromEmpty) {
  struct Case {
    Ranges value;
    std::string json;
  };
  const Case cases[] = {
      {{}, R"({"terms":null})"},
      {{std::vector<std::string>{}, std::vector<Inner>{}}, R"({"terms":[],"items":[]})"},
      {{std::vector<std::string>{"a"}, std::vector<Inner>{{"n", 0}}},
       R"({"terms":["a"],"items":[{"name":"n"}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeJson(c.value), c.json);
    Ranges back;
    // Starting from a stale value proves that null resets the optional; in the first case Terms
    // must end up without a value.
    back.Terms = std::vector<std::string>{"stale"};
    ASSERT_TRUE(decodeJson(c.json, back)) << c.json;
    EXPECT_EQ(back.Terms, c.value.Terms) << c.json;
    // Inner defines no equality operator, so Items can be compared only by presence.
    EXPECT_EQ(back.Items.has_value(), c.value.Items.has_value()) << c.json;
  }
  Ranges bad;
  EXPECT_FALSE(decodeJson(R"({"terms":"a"})", bad));
}

TEST(JsonReader, DecodesEmbeddedListsOptionalsAndNulls) {
  Outer o;
  o.Tags = {"old"};
  o.Embedded.Name = "keep";
  // The top-level size lands in Embedded, at the largest int64_t value. The unknown key is skipped
  // together with its nested array, because unknown fields are not refused by default.
  ASSERT_TRUE(decodeJson(
      R"({"id":"i","size":9223372036854775807,"tags":null,"name":null,)"
      R"("items":[{"name":"x"}],"extra":{"size":-3},"unknown":[1,{"a":2}]})",
      o));
  EXPECT_EQ(o.ID, "i");
  EXPECT_EQ(o.Embedded.Name, "keep");  // null leaves a text unchanged
  EXPECT_EQ(o.Embedded.Size, INT64_MAX);
  EXPECT_TRUE(o.Tags.empty());         // null clears a list
  ASSERT_EQ(o.Items.size(), 1u);
  EXPECT_EQ(o.Items[0].Name, "x");
  ASSERT_TRUE(o.Extra);
  // Extra was empty before the call, so decoding had to create the Inner that receives the size.
  EXPECT_EQ(o.Extra->Size, -3);
}

TEST(JsonReader, RefusesWhatDoesNotFit) {
  using namespace std::string_literals;
  struct Case {
    // The s suffix on the NUL cases keeps the bytes after \0. A plain literal would end there, and
    // the first two inputs would shrink to valid documents.
    std::string input;
    bool refuseUnknown;
    // Matched as a substring, so a case may give just the stable part of the message.
    // 9223372036854775808 is one above INT64_MAX.
    std::string wantError;
  } cases[] = {
      {R"({"name":"a"} x)", false, "invalid JSON"},
      {R"({"name":"a"}{})", false, "invalid JSON"},
      {R"({"name":)", false, "invalid JSON"},
      {"", false, "invalid JSON"},
      {R"({"name":1})", false, "json: cannot unmarshal number 1 into Inner.name of type string"},
      {R"({"size":1.5})", false, "json: cannot unmarshal number 1.5 into Inner.size of type int64"},
      {R"({"size":9223372036854775808})", false, "into Inner.size of type int64"},
      {R"([])", false, "json: cannot unmarshal array into Inner of type Inner"},
      {R"({"name":"a","other":1})", true, "json: unknown field \"other\""},
      {"{\"name\":\"\xff\"}", false, "invalid JSON"},
      // A NUL byte is no end of the input: nothing may follow the value.
      {"{\"name\":\"a\"}\0{\"name\":\"b\"}"s, false, "invalid JSON"},
      {"{\"name\":\"a\"} \0"s, false, "invalid JSON"},
      {"{\"name\":\"a\0\"}"s, false, "invalid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Inner in;
    Status st = decodeJson(c.input, in, DecodeOptions{c.refuseUnknown});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find(c.wantError), std::string::npos)
        << st.error().message();
    // Type mismatches and refused unknown fields carry the same kind as syntax errors.
    EXPECT_TRUE(errorIs(st.error(), ErrorKind::kInvalidJSON));
  }
}

TEST(JsonReader, PrefixDecodingIgnoresTrailingInput) {
  Inner in;
  ASSERT_TRUE(decodeJsonPrefix(R"( {"name":"a"} trailing garbage)", in));
  EXPECT_EQ(in.Name, "a");
  // The strict decoder still accepts white space after the value.
  EXPECT_TRUE(decodeJson(" {\"name\":\"b\"}\n\t ", in));
}

TEST(JsonValue, RoundTripsThroughTheWriter) {
  // The parsed value keeps member order, both "a" entries and the spelling -2.5e3, so writing it
  // back gives the same bytes.
  auto v = parseJson(R"({"a":[1,-2.5e3,true,null,"x"],"b":{},"a":0})");
  ASSERT_TRUE(v);
  JsonWriter w;
  w.value(*v);
  EXPECT_EQ(w.str(), R"({"a":[1,-2.5e3,true,null,"x"],"b":{},"a":0})");
  ASSERT_NE(v->find("a"), nullptr);
  EXPECT_EQ(v->find("a")->text(), "0");  // the last duplicate
}

}  // namespace
}  // namespace varnu::base

namespace varnu::base {
namespace {

TEST(JsonReader, RefusesNestingDeeperThanTheLimitWithoutCrashing) {
  // The brackets balance, so depth is the only reason to refuse this input, which the exact
  // message confirms.
  std::string deep(10001, '[');
  deep += std::string(10001, ']');
  auto refused = parseJson(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid JSON: exceeded max depth");
  std::string fine(100, '[');
  fine += std::string(100, ']');
  EXPECT_TRUE(parseJson(fine));
  // What counts here is that the parser returns at all instead of exhausting the stack.
  std::string huge(500000, '{');  // never closed, far deeper than the limit
  EXPECT_FALSE(parseJson(huge));
}

}  // namespace
}  // namespace varnu::base
