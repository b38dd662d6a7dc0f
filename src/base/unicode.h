// UTF-8 decoding with strict rules and Unicode properties over utf8proc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnu::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementChar for an invalid byte
  int width;      // bytes consumed, at least 1 for non-empty input
  bool valid;     // false when the first byte does not start valid UTF-8
};

// Decodes the code point at the start of `s` (which must not be empty).
// Overlong forms, surrogates and values above U+10FFFF are invalid; an invalid
// sequence consumes exactly one byte.
DecodedRune decodeRune(std::string_view s);

void appendUtf8(std::string& out, char32_t rune);
bool validUtf8(std::string_view s);
// Number of code points; each invalid byte counts as one.
size_t codePointCount(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t rune);
// Unicode white space (the White_Space property as used by trimming).
bool isSpace(char32_t rune);

// True when a and b are equal after lower-casing ASCII letters.
bool asciiEqualFold(std::string_view a, std::string_view b);

// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

}  // namespace varnu::base
